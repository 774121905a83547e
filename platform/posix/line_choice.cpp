// Which line a port stands for: the door may name it (its command line, a
// DOOR32.SYS drop file) in place of DOOR_COMn, with the same values; else
// DOOR_COMn; else the port's usual device. And whether that line is there,
// for a door that checks its set-up without opening anything.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/platform.h"
#include "platform/posix/line.h"
#include "platform/posix/program.h"
#include "platform/posix/telnet.h"

namespace {

// A name passes from SerialNameLine into a table kept for the whole run, and LinePortName reads it
// back each time a port's line is looked up. SerialLineUsable sorts the resulting name as standard
// input and output, an inherited descriptor or a path, and tests each by its status alone, so a
// FIFO or socket gets no connection from the check.
constexpr int kLinePorts = 4;
// Indexed by the port number itself, so slot 0 stays unused; an empty string means the door named
// nothing.
std::string LineNames[kLinePorts + 1];

}  // namespace

std::string LinePortName(int port, std::string& from) {
    std::string name = "DOOR_COM" + std::to_string(port);
    // The range test must come first, as it guards the index: port 5 skips the table and goes on
    // to DOOR_COM5.
    if (port >= 1 && port <= kLinePorts && !LineNames[port].empty()) {
        from = "named by the door's command line or drop file";
        return LineNames[port];
    }
    const char* value = std::getenv(name.c_str());
    // A variable set to nothing counts as unset.
    if (value != nullptr && *value != '\0') {
        from = "named by " + name;
        return value;
    }
    from = "COM" + std::to_string(port) + "'s usual device";
    // Device numbers start at 0: port 1 gives /dev/ttyS0.
    return "/dev/ttyS" + std::to_string(port - 1);
}

// A later call replaces the earlier name, an empty one clears it, and a port outside 1 to 4 is
// ignored.
void SerialNameLine(int port, const std::string& lineName) {
    if (port >= 1 && port <= kLinePorts) LineNames[port] = lineName;
}

// `what` is filled in before the tests, so it describes the line on failure too; `why` is set only
// when the result is false.
bool SerialLineUsable(int port, std::string& what, std::string& why) {
    std::string from;
    std::string lineName = LinePortName(port, from);
    bool telnet = false;
    std::string number;
    if (lineName == "stdio" || lineName == "telnet") {
        what = (lineName == "telnet" ? "the telnet connection" : "the caller") +
               std::string(" on standard input and output (") + lineName + ", " + from + ")";
        if (lineName == "telnet" && !TelnetAvailable()) {
            why = "this door was built without libtelnet";
            return false;
        }
        struct stat st;
        if (fstat(STDIN_FILENO, &st) != 0 || fstat(STDOUT_FILENO, &st) != 0) {
            why = "standard input or output is not open";
            return false;
        }
        return true;
    }
    if (LineInheritedName(lineName, telnet, number)) {
        what = (telnet ? "the telnet connection on descriptor " : "descriptor ") + number + " (" + lineName +
               ", " + from + ")";
        if (telnet && !TelnetAvailable()) {
            why = "this door was built without libtelnet";
            return false;
        }
        return LineInheritedCheck(number, why) >= 0;
    }
    what = lineName + " (" + from + ")";
    struct stat st;
    if (stat(lineName.c_str(), &st) != 0) {
        why = std::strerror(errno);
        return false;
    }
    if (!S_ISSOCK(st.st_mode) && !S_ISCHR(st.st_mode) && !S_ISFIFO(st.st_mode)) {
        why = "not a terminal, socket or FIFO";
        return false;
    }
    if (access(lineName.c_str(), R_OK | W_OK) != 0) {
        why = std::strerror(errno);
        return false;
    }
    return true;
}

bool SerialSharesFile(int fd) {
    // Both ends are compared below because on standard input and output they can be different
    // files.
    if (!LineOpenFlag) return false;
    return LineSameFile(fd, CallerLine.inFd) || LineSameFile(fd, CallerLine.outFd);
}
