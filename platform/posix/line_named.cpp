// A caller's line named by a path: a terminal device (serial port or pty),
// a FIFO the host reads and writes, or a Unix socket the host listens on.
// The path is looked at before it is opened, and what was opened again
// after: a regular file named by mistake is never written to.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/platform.h"
#include "platform/posix/line.h"

namespace {

// A host may hand the line over as a Unix socket of its own.
void LineConnectSocket(const std::string& path) {
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path)
        PlatformErrorStop("cannot open serial device " + path + ": the socket's name is too long");
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        int error = errno;
        if (fd >= 0) close(fd);
        PlatformErrorStop("cannot open serial device " + path + ": " + std::strerror(error));
    }
    CallerLine.kind = LineKind::Socket;
    CallerLine.inFd = CallerLine.outFd = fd;
    CallerLine.inIsSocket = CallerLine.outIsSocket = true;
    CallerLine.ownInFd = true;
}

bool LineIsDeviceKind(mode_t mode) { return S_ISCHR(mode) || S_ISFIFO(mode); }

[[noreturn]] void LineNotALine(const std::string& path) {
    PlatformErrorStop("cannot open serial device " + path + ": not a terminal, socket or FIFO");
}

}  // namespace

void LineOpenNamed(const std::string& path) {
    CallerLine.device = path;
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        PlatformErrorStop("cannot open serial device " + path + ": " + std::strerror(errno));
    if (S_ISSOCK(st.st_mode)) {
        LineConnectSocket(path);
        return;
    }
    if (!LineIsDeviceKind(st.st_mode)) LineNotALine(path);
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) PlatformErrorStop("cannot open serial device " + path + ": " + std::strerror(errno));
    if (fstat(fd, &st) != 0 || !LineIsDeviceKind(st.st_mode) || (S_ISCHR(st.st_mode) && !isatty(fd))) {
        close(fd);
        LineNotALine(path);
    }
    if (S_ISCHR(st.st_mode)) {
        LineSetUpTerminal(fd, path);
        return;
    }
    CallerLine.kind = LineKind::Fifo;
    CallerLine.inFd = CallerLine.outFd = fd;
    CallerLine.ownInFd = true;
}
