// The record of abnormal ends in error.log, and the end taken when the
// caller's line drops.
#include "door/end/errorlog.h"

#include "door/session/session.h"
#include "platform/platform.h"

namespace {

constexpr int kErrorLogStars = 30;

}  // namespace

// The three lines go to the file as one piece under a lock, so doors on other
// nodes ending at the same moment never mix their records. A log that cannot
// be written costs the record only: the operator is told, and the run ends
// exactly as it would have.
void LogError(const std::string& reason) {
    std::string record = DateText() + ", " + TimeOfDay() + " " + std::string(kErrorLogStars, '*') + kCrLf +
                         "User : " + DoorSession.UserName + kCrLf + "Error: " + reason + kCrLf;
    SessionTell(LogLevel::Notice, "session ended: " + reason);
    std::string error;
    if (!FileAppendRecord(kErrorLogPath, record, error)) {
        if (error.empty()) error = "unknown error";
        PlatformWarn(std::string("cannot write the record to ") + kErrorLogPath + ": " + error);
    }
}

// No message to anyone: the caller is gone, and the host system takes the
// line back when the door ends with 0.
void CarrierLost() {
    LogError("no carrier");
    ExitProgram(0);
}
