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

#include "platform/internal.h"
#include "platform/line/telnet.h"
#include "platform/platform.h"
#include "platform/posix/line/line.h"
#include "platform/posix/program/program.h"

namespace {

constexpr int kLinePorts = 4;
std::string LineNames[kLinePorts + 1];
std::string LineSources[kLinePorts + 1];

// The line the door or DOOR_COMn names for the port, "" when neither does.
std::string LinePortNamed(int port, std::string& from) {
    if (port >= 1 && port <= kLinePorts && !LineNames[port].empty()) {
        from = "named by " + (LineSources[port].empty() ? "the door" : LineSources[port]);
        return LineNames[port];
    }
    std::string name = "DOOR_COM" + std::to_string(port);
    const char* value = std::getenv(name.c_str());
    if (value != nullptr && *value != '\0') {
        from = "named by " + name;
        return value;
    }
    return "";
}

}  // namespace

std::string LinePortName(int port, std::string& from) {
    std::string named = LinePortNamed(port, from);
    if (!named.empty()) return named;
    from = "COM" + std::to_string(port) + "'s usual device";
    return "/dev/ttyS" + std::to_string(port - 1);
}

void SerialNameLine(int port, const std::string& lineName, const std::string& source) {
    if (port < 1 || port > kLinePorts) return;
    LineNames[port] = lineName;
    LineSources[port] = source;
}

namespace {

// Why a descriptor the host named cannot carry the caller, told apart by
// what is there.
LineProblem LineInheritedProblem(const std::string& number) {
    if (number.empty() || number.size() > 9 || number.find_first_not_of("0123456789") != std::string::npos)
        return LineProblem::NotDescriptor;
    int fd = std::atoi(number.c_str());
    if (!LineWasInherited(fd)) return LineProblem::NotOpen;
    struct stat st;
    if (fstat(fd, &st) != 0) return errno == EBADF ? LineProblem::NotOpen : LineProblem::Other;
    return LineProblem::NotALine;
}

LineProblem LineErrnoProblem(int error) {
    if (error == ENOENT || error == ENXIO || error == ENODEV) return LineProblem::Missing;
    if (error == EACCES || error == EPERM) return LineProblem::NoAccess;
    return LineProblem::Other;
}

LineProblem LinePortProblem(int port, std::string& what, std::string& why) {
    std::string from;
    std::string lineName = LinePortName(port, from);
    bool telnet = false;
    std::string number;
    if (lineName == "stdio" || lineName == "telnet") {
        what = (lineName == "telnet" ? "the telnet connection" : "the caller") +
               std::string(" on standard input and output (") + lineName + ", " + from + ")";
        if (lineName == "telnet" && !TelnetAvailable()) {
            why = "this door was built without libtelnet";
            return LineProblem::NoTelnet;
        }
        return LineStdioProblem(why);
    }
    if (LineTcpName(lineName, telnet)) {
        // Only the form: a check connects nowhere.
        std::string host, tcpPort;
        bool wellFormed = LineTcpAddress(lineName, host, tcpPort, why);
        what = std::string(telnet ? "the telnet connection" : "the connection") +
               (wellFormed ? " to " + host + " port " + tcpPort : "") + " (" + lineName + ", " + from + ")";
        if (telnet && !TelnetAvailable()) {
            why = "this door was built without libtelnet";
            return LineProblem::NoTelnet;
        }
        return wellFormed ? LineProblem::None : LineProblem::Other;
    }
    if (LineInheritedName(lineName, telnet, number)) {
        what = (telnet ? "the telnet connection on descriptor " : "descriptor ") + number + " (" + lineName +
               ", " + from + ")";
        if (telnet && !TelnetAvailable()) {
            why = "this door was built without libtelnet";
            return LineProblem::NoTelnet;
        }
        return LineInheritedCheck(number, why) >= 0 ? LineProblem::None : LineInheritedProblem(number);
    }
    what = lineName + " (" + from + ")";
    struct stat st;
    if (stat(lineName.c_str(), &st) != 0) {
        int error = errno;
        why = std::strerror(error);
        return LineErrnoProblem(error);
    }
    if (!LineNamedKindUsable(st.st_mode, why)) return LineProblem::NotALine;
    if (access(lineName.c_str(), R_OK | W_OK) != 0) {
        int error = errno;
        why = std::strerror(error);
        return LineErrnoProblem(error);
    }
    return LineProblem::None;
}

// Whether fd is the line a name stands for, before it is opened: standard
// input or output for stdio and telnet, the descriptor for fd:N and
// telnet:N, the device for a path.
bool LineNameIsFile(const std::string& lineName, int fd) {
    if (lineName == "stdio" || lineName == "telnet")
        return LineSameFile(fd, STDIN_FILENO) || LineSameFile(fd, STDOUT_FILENO);
    bool telnet = false;
    std::string number;
    if (LineInheritedName(lineName, telnet, number)) {
        std::string why;
        int inherited = LineInheritedCheck(number, why);
        return inherited >= 0 && LineSameFile(fd, inherited);
    }
    struct stat x, y;
    if (lineName.empty() || stat(lineName.c_str(), &x) != 0 || fstat(fd, &y) != 0) return false;
    return x.st_dev == y.st_dev && x.st_ino == y.st_ino && x.st_rdev == y.st_rdev;
}

}  // namespace

bool SerialLineUsable(int port, std::string& what, std::string& why) {
    return LinePortProblem(port, what, why) == LineProblem::None;
}

LineProblem SerialLineProblem(const std::string& openText, std::string& what, std::string& why) {
    SerialSettings settings;
    if (!SerialParseOpenText(openText, settings)) {
        what = "no port the door opens";
        why = "bad open text \"" + openText + "\"";
        return LineProblem::BadOpenText;
    }
    return LinePortProblem(settings.port, what, why);
}

bool SerialSharesFile(int fd) {
    if (LineOpenFlag) return LineSameFile(fd, CallerLine.inFd) || LineSameFile(fd, CallerLine.outFd);
    // Not open yet (or never, when start-up stops first): every line a port
    // is named to counts.
    for (int port = 1; port <= kLinePorts; ++port) {
        std::string from;
        std::string name = LinePortNamed(port, from);
        if (!name.empty() && LineNameIsFile(name, fd)) return true;
    }
    return false;
}
