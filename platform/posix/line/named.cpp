// A caller's line named by a path: a terminal device (serial port or pty) or
// a Unix socket the host listens on. The path is looked at before it is
// opened, and what was opened again after: a regular file named by mistake
// is never written to, and a FIFO, one queue of bytes that the door would
// read its own output back from, is refused.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/platform.h"
#include "platform/posix/line/line.h"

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

[[noreturn]] void LineNotALine(const std::string& path, const std::string& why) {
    PlatformErrorStop("cannot open serial device " + path + ": " + why);
}

}  // namespace

bool LineNamedKindUsable(mode_t mode, std::string& why) {
    if (S_ISCHR(mode) || S_ISSOCK(mode)) return true;
    why = S_ISFIFO(mode) ? "it is a FIFO, which carries bytes one way only" : "not a terminal or socket";
    return false;
}

void LineOpenNamed(const std::string& path) {
    CallerLine.device = path;
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        PlatformErrorStop("cannot open serial device " + path + ": " + std::strerror(errno));
    if (S_ISSOCK(st.st_mode)) {
        LineConnectSocket(path);
        return;
    }
    std::string why;
    if (!LineNamedKindUsable(st.st_mode, why)) LineNotALine(path, why);
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) PlatformErrorStop("cannot open serial device " + path + ": " + std::strerror(errno));
    // What was opened may not be what was looked at: only a terminal is used.
    if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode) || !isatty(fd)) {
        close(fd);
        if (LineNamedKindUsable(st.st_mode, why)) why = "not a terminal or socket";
        LineNotALine(path, why);
    }
    LineSetUpTerminal(fd, path);
}
