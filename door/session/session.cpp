// The session record itself, the strict file check and the reader of the door
// program's own configuration lines.
#include "door/session/session.h"

#include <string_view>

#include "platform/platform.h"

DoorSessionRecord DoorSession;

namespace {

// Characters a path may hold. Blanks, wildcards, the forward slash and
// anything above 127 are missing on purpose: a drop file or configuration
// line naming such a path is treated as naming no file at all.
constexpr std::string_view kPathCharacters =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789(){}@#$%^&!-_'`~.:\\";

// The decimal number in two characters of a time of day such as "14:07:59".
int32_t SessionTwoDigits(const std::string& text, size_t pos) {
    int32_t value = 0;
    for (size_t i = pos; i < pos + 2 && i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') break;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

}  // namespace

std::string NextConfigLine() {
    if (DoorSession.LocalMode || FileAtEnd(kConfigChannel)) return "";
    return FileReadLine(kConfigChannel);
}

bool FileExists(const std::string& path) {
    if (path.find_first_not_of(kPathCharacters) != std::string::npos) return false;
    if (!path.empty() && (path.back() == '\\' || path.back() == ':')) return false;
    if (FindFile(path).empty()) return false;
    if (FileAttributes(path) & kAttrDirectory) return false;

    int16_t channel = FileFreeChannel();
    FileOpen(channel, path, FileMode::Binary);
    int32_t length = FileLength(channel);
    FileClose(channel);
    if (length == 0) {
        // A host that crashed while writing leaves an empty drop file behind;
        // removing it keeps the next caller from being offered it again.
        DeleteFile(path);
        return false;
    }
    return true;
}

int32_t SessionClockSecs() {
    std::string now = TimeOfDay();
    int32_t hours = SessionTwoDigits(now, 0);
    if (hours == 24) hours = 0;
    return hours * 3600 + SessionTwoDigits(now, 3) * 60 + SessionTwoDigits(now, 6);
}

int32_t SessionSecsBetween(int32_t from, int32_t now) {
    return now >= from ? now - from : now - from + kSecsPerDay;
}

int32_t SessionTimeLimitSecs(int16_t minutesLeft) {
    return int32_t{minutesLeft} * kSecsPerMinute + (kSecsPerMinute - 1);
}
