// A caller's line the host hands over open: "fd:N" and "telnet:N" name the
// descriptor N the door was started with (a socket, mostly, or a pty or
// serial port), carrying the caller's bytes as they are or the telnet
// protocol. The descriptor is the host's as much as the door's: its flags
// are never changed, and at the end the door closes its copy without
// shutdown(), so the connection stays up for the host.
//
// Only a descriptor that was open when the program started can be the
// host's: the door's own (its signal pipe, its files) never stand for a
// caller. And the door writes the host's descriptors without ever waiting in
// write(): a socket with MSG_DONTWAIT, anything else through a descriptor of
// its own on the same file, opened non-blocking, or, where none can be had
// (a pty master, a terminal the door's user may not open), only as far as
// poll says there is room.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/line/line.h"

namespace {

// What a terminal that reports room takes in one write without waiting: its
// line discipline reports room only while less than this is queued.
constexpr size_t kLineTerminalRoomBytes = 256;
// How far the descriptors are probed when /proc cannot list them.
constexpr long kLineProbeMost = 65536;

// The descriptors open when the program started, in order.
std::vector<int>& LineStartFds() {
    static std::vector<int> fds;
    return fds;
}

void LineProbeStartFds(std::vector<int>& fds) {
    struct rlimit limit = {};
    long most = kLineProbeMost;
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        most = std::min(most, static_cast<long>(limit.rlim_cur));
    for (int fd = 0; fd < most; ++fd)
        if (fcntl(fd, F_GETFD) != -1) fds.push_back(fd);
}

// Runs before main() and before every other part of the program is set up,
// so the set holds only what the host left open.
__attribute__((constructor(101))) void LineRecordStartFds() {
    std::vector<int>& fds = LineStartFds();
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) {
        LineProbeStartFds(fds);
        return;
    }
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
        int fd = std::atoi(entry->d_name);
        if (fd != dirfd(dir)) fds.push_back(fd);
    }
    closedir(dir);
    std::sort(fds.begin(), fds.end());
}

bool LineIsPtyMaster(int fd) {
    unsigned int number = 0;
    return ioctl(fd, TIOCGPTN, &number) == 0;
}

// A socket that is no connection: one that listens, or one never connected.
// A connection the caller has already reset has a pending error, and is a
// hang-up the line finds itself.
bool LineSocketIsNoConnection(int fd, std::string& why) {
    int listening = 0;
    socklen_t size = sizeof listening;
    if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) == 0 && listening) {
        why = "it is a listening socket, not a connection";
        return true;
    }
    sockaddr_storage peer = {};
    socklen_t peerSize = sizeof peer;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerSize) == 0 || errno != ENOTCONN)
        return false;
    int pending = 0;
    size = sizeof pending;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &size) == 0 && pending != 0) return false;
    why = "it is a socket that is not connected";
    return true;
}

// A descriptor of our own for writing the same file as fd, opened
// non-blocking; -1 with the reason in `error` when there is none. A pty
// master is never opened again (that makes a new pty), and an open that
// gives another object than fd's is never used.
int LineReopen(int fd, int& error) {
    error = 0;
    if (LineIsPtyMaster(fd)) return -1;
    int own =
        open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (own < 0) {
        error = errno;
        return -1;
    }
    if (LineSameFile(own, fd)) return own;
    close(own);
    return -1;
}

}  // namespace

bool LineWasInherited(int fd) {
    const std::vector<int>& fds = LineStartFds();
    return std::binary_search(fds.begin(), fds.end(), fd);
}

bool LineInheritedName(const std::string& lineName, bool& telnet, std::string& number) {
    std::size_t colon = lineName.find(':');
    if (colon == std::string::npos) return false;
    std::string kind = lineName.substr(0, colon);
    if (kind != "fd" && kind != "telnet") return false;
    telnet = kind == "telnet";
    number = lineName.substr(colon + 1);
    return true;
}

int LineInheritedCheck(const std::string& number, std::string& why) {
    if (number.empty() || number.size() > 9 || number.find_first_not_of("0123456789") != std::string::npos) {
        why = "\"" + number + "\" is not a descriptor number";
        return -1;
    }
    int fd = std::atoi(number.c_str());
    struct stat st;
    if (!LineWasInherited(fd)) {
        why = "it is not open";
        return -1;
    }
    if (fstat(fd, &st) != 0) {
        why = errno == EBADF ? "it is not open" : std::strerror(errno);
        return -1;
    }
    if (S_ISSOCK(st.st_mode)) return LineSocketIsNoConnection(fd, why) ? -1 : fd;
    if (S_ISFIFO(st.st_mode)) {
        why = "it is a pipe, which carries bytes one way only";
        return -1;
    }
    if (S_ISCHR(st.st_mode) && isatty(fd)) return fd;
    why = "it is not a socket, pty or serial device";
    return -1;
}

// Two descriptors on one socket, pipe or terminal. Every pty master and
// /dev/tty show the generic device's number: the terminal behind each tells
// them apart.
bool LineSameFile(int a, int b) {
    struct stat x, y;
    if (fstat(a, &x) != 0 || fstat(b, &y) != 0) return false;
    if (x.st_dev != y.st_dev || x.st_ino != y.st_ino || x.st_rdev != y.st_rdev) return false;
    unsigned int terminalA = 0, terminalB = 0;
    bool isTerminalA = ioctl(a, TIOCGDEV, &terminalA) == 0;
    bool isTerminalB = ioctl(b, TIOCGDEV, &terminalB) == 0;
    return isTerminalA == isTerminalB && terminalA == terminalB;
}

void LineTakeHostOutput(int fd) {
    CallerLine.outFd = fd;
    struct stat st;
    if (fstat(fd, &st) != 0) return;
    if (S_ISSOCK(st.st_mode)) {
        CallerLine.outIsSocket = true;
        return;
    }
    if (!S_ISFIFO(st.st_mode) && !S_ISCHR(st.st_mode)) return;  // a file never keeps a write waiting
    int error = 0;
    int own = LineReopen(fd, error);
    if (own >= 0) {
        CallerLine.outFd = own;
        CallerLine.ownOutFd = true;
        return;
    }
    if (S_ISFIFO(st.st_mode) && error == ENXIO) LineMarkHungUp();  // a pipe nobody reads any more
    CallerLine.outPollBytes = S_ISFIFO(st.st_mode) ? PIPE_BUF : kLineTerminalRoomBytes;
}

ssize_t LineWriteSome(const char* data, size_t size) {
    int fd = CallerLine.outFd;
    if (CallerLine.outIsSocket) return send(fd, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (CallerLine.outPollBytes == 0) return write(fd, data, size);
    pollfd room = {fd, POLLOUT, 0};
    int ready = poll(&room, 1, 0);
    if (ready < 0) return -1;
    if (ready == 0) {
        errno = EAGAIN;
        return -1;
    }
    // A hang-up or an error: the write finds it at once.
    return write(fd, data, std::min(size, CallerLine.outPollBytes));
}

void LineOpenInherited(const std::string& lineName, bool telnet, const std::string& number) {
    std::string why;
    int fd = LineInheritedCheck(number, why);
    if (fd < 0)
        PlatformErrorStop("cannot open the caller's line " + lineName + ": descriptor " + number + ": " +
                          why);
    CallerLine.kind = LineKind::Inherited;
    CallerLine.device = (telnet ? "the telnet connection on descriptor " : "descriptor ") + number;
    CallerLine.inFd = fd;
    CallerLine.ownInFd = true;
    LineTakeHostOutput(fd);
    CallerLine.inIsSocket = CallerLine.outIsSocket;
    // The caller's line must never have the operator's screen drawn on it.
    if (LineSameFile(fd, STDIN_FILENO) || LineSameFile(fd, STDOUT_FILENO)) LineScreenGivesUpTerminal();
    LineTakeHostTerminal(fd);
    if (telnet) LineStartTelnet();
}
