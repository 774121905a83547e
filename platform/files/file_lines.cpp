// Splitting a text file into lines by the DOS rules or the Linux ones.
#include "platform/files/file_lines.h"

#include <algorithm>
#include <cstring>

namespace {

// The bytes that end a run of text: the end mark and 13, and 10 as well in a
// file whose lines end at 10. The line end comes first: each search after it
// looks only as far as the first stop found, so a file's rarest byte, the
// end mark, is not looked for through the whole rest of the file at every
// line.
constexpr char kFileLineStopsCr[] = {13, kFileEndMark, 0};
constexpr char kFileLineStopsLf[] = {10, 13, kFileEndMark};

// Where the first of the stop bytes (the third 0 for none) is, or count:
// memchr for each, as a file may be one run of a gigabyte.
size_t FileLineFirstOf(const char* bytes, size_t count, const char (&stops)[3]) {
    size_t first = count;
    for (char stop : stops) {
        if (stop == 0) continue;
        const void* at = std::memchr(bytes, stop, first);
        if (at != nullptr) first = static_cast<size_t>(static_cast<const char*>(at) - bytes);
    }
    return first;
}

}  // namespace

int FileLineRuleIn(const char* bytes, size_t count) {
    size_t stop = FileLineFirstOf(bytes, count, kFileLineStopsCr);
    if (stop == count) return -1;
    return bytes[stop] == 13 ? 1 : 0;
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
        size_t from = buffer.pos + 1;
        size_t stop = from + FileLineFirstOf(buffer.bytes.data() + from, buffer.bytes.size() - from,
                                             buffer.lineFeedEndsLine ? kFileLineStopsLf : kFileLineStopsCr);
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
