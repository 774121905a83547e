// Splitting a text file into lines by the DOS rules or the Linux ones.
#include "platform/file_lines.h"

#include <algorithm>

namespace {

// The bytes that end a run of text: the end mark and 13, and 10 as well in a
// file whose lines end at 10.
constexpr char kFileLineStopsCr[] = {kFileEndMark, 13, 0};
constexpr char kFileLineStopsLf[] = {kFileEndMark, 13, 10};

}  // namespace

int FileLineRuleIn(const char* bytes, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        if (bytes[i] == 13) return 1;
        if (bytes[i] == kFileEndMark) return 0;
    }
    return -1;
}

FileLineStep FileLineTake(FileLineBuffer& buffer, std::string& line) {
    for (;;) {
        if (buffer.pos >= buffer.bytes.size())
            return buffer.physicalEnd ? (buffer.afterCarriageReturn = false, FileLineStep::Done)
                                      : FileLineStep::NeedBytes;
        char c = buffer.bytes[buffer.pos];
        if (buffer.afterCarriageReturn) {
            buffer.afterCarriageReturn = false;
            if (c == 10) ++buffer.pos;
            return FileLineStep::Done;
        }
        if (c == kFileEndMark) return FileLineStep::Done;
        if (c == 13) {
            ++buffer.pos;
            buffer.afterCarriageReturn = true;
            continue;
        }
        if (c == 10 && buffer.lineFeedEndsLine) {
            ++buffer.pos;
            return FileLineStep::Done;
        }
        // The run of ordinary bytes up to the next line end or end mark.
        size_t stop = buffer.bytes.find_first_of(buffer.lineFeedEndsLine ? kFileLineStopsLf : kFileLineStopsCr,
                                                 buffer.pos + 1, buffer.lineFeedEndsLine ? 3 : 2);
        if (stop == std::string::npos) stop = buffer.bytes.size();
        size_t room = kFileMaxLineBytes - std::min(line.size(), kFileMaxLineBytes);
        line.append(buffer.bytes, buffer.pos, std::min(stop - buffer.pos, room));
        buffer.pos = stop;
    }
}

bool FileLineAtEnd(const FileLineBuffer& buffer, bool& needMore) {
    needMore = false;
    if (buffer.pos < buffer.bytes.size()) return buffer.bytes[buffer.pos] == kFileEndMark;
    if (buffer.physicalEnd) return true;
    needMore = true;
    return false;
}
