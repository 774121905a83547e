// The door's lines in the system log: every reason for a local session,
// every warning and every abnormal end, so that on a board with several
// nodes the sysop can tell which door said what (journalctl -t bulletin).
#include <syslog.h>

#include <string>

#include "platform/internal.h"
#include "platform/platform.h"

namespace {

std::string LogIdent;  // openlog keeps the pointer: it must stay put
std::string LogNode;
std::string LogCaller;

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

}  // namespace

void PlatformLogContext(const std::string& node, const std::string& caller) {
    LogNode = node;
    LogCaller = caller;
}

void PlatformLog(LogLevel level, const std::string& line) {
    if (LogIdent.empty()) {
        LogIdent = ProgramName();
        openlog(LogIdent.c_str(), LOG_PID, LOG_USER);
    }
    std::string text = "node " + (LogNode.empty() ? std::string("?") : LogNode);
    if (!LogCaller.empty()) text += ", caller " + LogCaller;
    text += ", folder " + ProgramFolder() + ": " + line;
    syslog(LogPriority(level), "%s", PlatformVisibleText(text).c_str());
}
