// A caller's line the host hands over open: "fd:N" and "telnet:N" name the
// descriptor N the door was started with (a socket, mostly), carrying the
// caller's bytes as they are or the telnet protocol. The descriptor is the
// host's as much as the door's: its flags are never changed (a socket is
// written with MSG_DONTWAIT, anything else through a descriptor of our own),
// and at the end the door closes its copy without shutdown(), so the
// connection stays up for the host.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/platform.h"
#include "platform/posix/line.h"
#include "platform/posix/render.h"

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
    if (fstat(fd, &st) != 0) {
        why = errno == EBADF ? "it is not open" : std::strerror(errno);
        return -1;
    }
    if (S_ISSOCK(st.st_mode) || S_ISFIFO(st.st_mode) || (S_ISCHR(st.st_mode) && isatty(fd))) return fd;
    why = "it is not a socket, pty, pipe or serial device";
    return -1;
}

bool LineSameFile(int a, int b) {
    struct stat x, y;
    if (fstat(a, &x) != 0 || fstat(b, &y) != 0) return false;
    return x.st_dev == y.st_dev && x.st_ino == y.st_ino && x.st_rdev == y.st_rdev;
}

void LineOpenInherited(const std::string& lineName, bool telnet, const std::string& number) {
    std::string why;
    int fd = LineInheritedCheck(number, why);
    if (fd < 0)
        PlatformErrorStop("cannot open the caller's line " + lineName + ": descriptor " + number + ": " +
                          why);
    CallerLine.kind = LineKind::Inherited;
    CallerLine.device = (telnet ? "the telnet connection on descriptor " : "descriptor ") + number;
    CallerLine.inFd = CallerLine.outFd = fd;
    CallerLine.ownInFd = true;
    struct stat st;
    fstat(fd, &st);
    if (S_ISSOCK(st.st_mode)) {
        CallerLine.inIsSocket = CallerLine.outIsSocket = true;
    } else {
        // Written through a descriptor of our own opened non-blocking, as
        // standard output is; input is read only when bytes wait.
        int out = open(("/proc/self/fd/" + std::to_string(fd)).c_str(),
                       O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (out >= 0) {
            CallerLine.outFd = out;
            CallerLine.ownOutFd = true;
        } else if (errno == ENXIO) {
            LineMarkHungUp();  // a pipe nobody reads any more
        }
    }
    // The caller's line must never have the operator's screen drawn on it.
    if (LineSameFile(fd, STDIN_FILENO) || LineSameFile(fd, STDOUT_FILENO)) RenderSuppress();
    LineTakeHostTerminal(fd);
    if (telnet) LineStartTelnet();
}
