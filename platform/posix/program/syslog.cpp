// The door's lines in the system log: every reason for a local session,
// every warning and every abnormal end, so that on a board with several
// nodes the sysop can tell which door said what (journalctl -t bulletin).
//
// The line goes to the log's socket as syslog(3) writes it, "<PRI>Mmm dd
// hh:mm:ss ident[pid]: text", but never waits: a log whose reader has
// stopped must not hold the door. A line the socket cannot take now is
// dropped and counted, and the next line that goes says how many were lost.
#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/internal.h"
#include "platform/platform.h"
#include "platform/program/program_end.h"

namespace {

constexpr char kLogSocketPath[] = "/dev/log";

std::string LogNode;
std::string LogCaller;
int LogSocket = -1;
long LogDropped = 0;  // lines not sent since the last one that went

int LogPriority(LogLevel level) {
    switch (level) {
        case LogLevel::Error:
            return LOG_ERR;
        case LogLevel::Warning:
            return LOG_WARNING;
        case LogLevel::Notice:
            break;
    }
    return LOG_NOTICE;
}

// The socket is connected once and again after the log's reader went away
// (a restarted journal); connecting a datagram socket never waits.
bool LogConnect() {
    if (LogSocket >= 0) return true;
    LogSocket = socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (LogSocket < 0) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, kLogSocketPath, sizeof kLogSocketPath);
    if (connect(LogSocket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(LogSocket);
        LogSocket = -1;
        return false;
    }
    return true;
}

bool LogSend(const std::string& datagram) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!LogConnect()) return false;
        ssize_t sent = send(LogSocket, datagram.data(), datagram.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent >= 0) return true;
        if (errno == EINTR) continue;
        if (errno != ECONNREFUSED && errno != ENOTCONN) return false;  // full: dropped
        close(LogSocket);
        LogSocket = -1;
    }
    return false;
}

// "<PRI>Mmm dd hh:mm:ss ident[pid]: ", in English whatever the locale, the
// day padded with a blank.
std::string LogHeader(LogLevel level) {
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::time_t now = std::time(nullptr);
    std::tm local{};
    if (localtime_r(&now, &local) == nullptr) local = std::tm{};
    char header[64];
    std::snprintf(header, sizeof header, "<%d>%s %2d %02d:%02d:%02d ", LOG_USER | LogPriority(level),
                  kMonths[local.tm_mon % 12], local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return header + ProgramName() + "[" + std::to_string(getpid()) + "]: ";
}

}  // namespace

void PlatformLogContext(const std::string& node, const std::string& caller) {
    LogNode = node;
    LogCaller = caller;
}

void PlatformLog(LogLevel level, const std::string& line) {
    std::string text = "node " + (LogNode.empty() ? std::string("?") : LogNode);
    if (!LogCaller.empty()) text += ", caller " + LogCaller;
    text += ", folder " + ProgramFolder() + ": " + line;
    if (LogDropped > 0)
        text += " (" + std::to_string(LogDropped) + (LogDropped == 1 ? " line" : " lines") +
                " before this one could not be sent to the system log)";
    if (LogSend(LogHeader(level) + PlatformVisibleText(text)))
        LogDropped = 0;
    else
        ++LogDropped;
}

namespace {

// The ends log their warnings and error stops, from the program's start on.
bool LogJoinEnds() {
    ProgramEnd.log = PlatformLog;
    return true;
}
[[maybe_unused]] const bool LogEndsJoined = LogJoinEnds();

}  // namespace
