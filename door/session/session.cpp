// The session record itself, the strict file check and the reader of the door
// program's own configuration lines.
#include "door/session/session.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>
#include <vector>

#include "platform/platform.h"

DoorSessionRecord DoorSession;

namespace {

// Characters a path may hold. Blanks, wildcards, the forward slash and
// anything above 127 are missing on purpose: a drop file or configuration
// line naming such a path is treated as naming no file at all.
constexpr std::string_view kPathCharacters =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789(){}@#$%^&!-_'`~.:\\";

// A Linux path (one with a forward slash) is written as the sysop's shell
// shows it: blanks and bytes above 127 are part of a name there. Control
// bytes and the wildcards still make it name no file.
bool SessionLinuxPathChars(const std::string& path) {
    for (char c : path) {
        auto byte = static_cast<unsigned char>(c);
        if (byte < 32 || byte == 127 || c == '*' || c == '?') return false;
    }
    return true;
}

bool SessionPathChars(const std::string& path) {
    if (path.find('/') != std::string::npos) return SessionLinuxPathChars(path);
    return path.find_first_not_of(kPathCharacters) == std::string::npos;
}

}  // namespace

std::string NextConfigLine() {
    if (DoorSession.LocalMode || FileAtEnd(kConfigChannel)) return "";
    return FileReadLine(kConfigChannel);
}

bool FileExists(const std::string& path) {
    std::string why;
    return SessionFileCheck(path, why) == SetupReason::None;
}

namespace {

// The file check's tests of the name and of what is there, before any open.
SetupReason SessionNameCheck(const std::string& path, std::string& why) {
    if (path.empty()) {
        why = "no file named";
        return SetupReason::NoFileNamed;
    }
    if (!SessionPathChars(path)) {
        why = "the name holds a character a path may not hold";
        return SetupReason::BadPathChars;
    }
    if (path.back() == '\\' || path.back() == ':' || path.back() == '/') {
        why = "the name is a folder or a drive";
        return SetupReason::FolderName;
    }
    int attributes = FileAttributes(path);
    if (attributes & kAttrDirectory) {
        why = "it is a folder";
        return SetupReason::IsFolder;
    }
    if (FindFile(path).empty()) {
        if (attributes & kAttrSystem) {
            why = "it is not a regular file";
            return SetupReason::NotRegular;
        }
        why = "no such file";
        return SetupReason::NoSuchFile;
    }
    return SetupReason::None;
}

}  // namespace

SetupReason SessionFileCheck(const std::string& path, std::string& why) {
    SetupReason reason = SessionNameCheck(path, why);
    if (reason != SetupReason::None) return reason;

    // A file that exists but cannot be opened (another user's, mode 0600)
    // is rejected like a missing one, never with an error stop.
    int16_t channel = FileFreeChannel();
    std::string error;
    if (!FileTryOpen(channel, path, FileMode::Binary, error)) {
        why = "cannot be read: " + error;
        return SetupReason::CannotRead;
    }
    int32_t length = FileLength(channel);
    FileClose(channel);
    if (length == 0) {
        // A host that crashed while writing leaves an empty drop file behind;
        // removing it keeps the next caller from being offered it again.
        DeleteFile(path);
        why = DoorSession.CheckOnly ? "it is empty (a run deletes it)" : "it was empty (now deleted)";
        return SetupReason::Empty;
    }
    return SetupReason::None;
}

void SessionGoLocal(SetupReason code, const std::string& why) {
    DoorSession.LocalMode = true;
    DoorSession.LocalReasonCode = code;
    DoorSession.LocalReason = why;
}

std::vector<int> SessionStrayLineFeeds(const std::string& path, int most) {
    std::vector<int> found;
    int16_t channel = FileFreeChannel();
    std::string error;
    if (!FileTryOpen(channel, path, FileMode::Read, error)) return found;
    for (int number = 1; number <= most && !FileAtEnd(channel); ++number)
        if (FileReadLine(channel).find('\n') != std::string::npos) found.push_back(number);
    FileClose(channel);
    return found;
}

std::string SessionNamedLine(LineSource& source) {
    if (!DoorSession.LineOption.empty()) {
        source = LineSource::CommandLine;
        return DoorSession.LineOption;
    }
    if (!DoorSession.DropLineName.empty()) {
        source = LineSource::DropFile;
        return DoorSession.DropLineName;
    }
    source = LineSource::None;
    return "";
}

std::string SessionLineSourceText(LineSource source) {
    switch (source) {
        case LineSource::CommandLine:
            return "--line";
        case LineSource::DropFile:
            return "the drop file " + DoorSession.DropFilePath;
        case LineSource::None:
            break;
    }
    return "";
}

int SessionDropLineCount(int16_t layout) {
    static const int kLines[] = {0, kDrop1LineCount, kDrop2LineCount, kDrop3LineCount, kDrop4LineCount};
    return layout >= 1 && layout <= 4 ? kLines[layout] : 0;
}

std::string SessionOpenText() {
    return DoorSession.ComPortText + DoorSession.BaudText + kSerialLineSettings + DoorSession.ComOptions;
}

// A path quoted from a file may be as long as a line (64 KB): what the sysop
// is told is cut to a length a log line and a terminal take. Standard error
// first: the system log may be slow to take it.
constexpr std::size_t kSessionTellMax = 400;

void SessionTell(LogLevel level, const std::string& line) {
    std::string text = line.size() > kSessionTellMax ? line.substr(0, kSessionTellMax) + "..." : line;
    PlatformNote(text);
    PlatformLog(level, text);
}

int32_t SessionClockSecs() { return ClockSessionSecs(); }

int16_t SessionRoundInt16(double value) {
    double rounded = NumberRoundEven(value);
    if (std::isnan(rounded)) return 0;
    rounded = std::clamp(rounded, double{std::numeric_limits<int16_t>::min()},
                         double{std::numeric_limits<int16_t>::max()});
    return static_cast<int16_t>(rounded);
}
