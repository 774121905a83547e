// The record of abnormal ends in error.log, and the end taken when the
// caller's line drops.
#include "door/end/errorlog.h"

#include "door/session/session.h"
#include "platform/platform.h"

namespace {

constexpr int kErrorLogStars = 30;

}  // namespace

// The three lines go to the file as one piece under a lock, so doors on other
// nodes ending at the same moment never mix their records; the record is
// written before anyone is told, so a door killed meanwhile still leaves it.
// A log that cannot be written costs the record only: the operator is told,
// and the run ends exactly as it would have. The file is in the PC charset:
// the caller's name keeps its letters, and its control bytes are written as
// \xNN so that showing the log on a terminal cannot act on it.
void LogError(const std::string& reason) {
    std::string record = DateText() + ", " + TimeOfDay() + " " + std::string(kErrorLogStars, '*') + kCrLf +
                         "User : " + PlatformVisibleText(DoorSession.UserName, TextReader::PcCharset) +
                         kCrLf + "Error: " + reason + kCrLf;
    std::string error;
    bool written = FileAppendRecord(kErrorLogPath, record, error);
    SessionTell(LogLevel::Notice, "session ended: " + reason);
    if (!written) {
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
