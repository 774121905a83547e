// Splitting a text file into lines by the DOS rules or the Linux ones.
#include "platform/file_lines.h"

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
        ++buffer.pos;
        if (c == 13) {
            buffer.afterCarriageReturn = true;
            continue;
        }
        if (c == 10 && buffer.lineFeedEndsLine) return FileLineStep::Done;
        line += c;
    }
}

bool FileLineAtEnd(const FileLineBuffer& buffer, bool& needMore) {
    needMore = false;
    if (buffer.pos < buffer.bytes.size()) return buffer.bytes[buffer.pos] == kFileEndMark;
    if (buffer.physicalEnd) return true;
    needMore = true;
    return false;
}
