// The rules by which a text file splits into lines, apart from how its bytes
// are read. Internal to the platform.
//
// A DOS text file ends each line with 13, 10: the reader takes a line up to
// the byte 13, dropping a byte 10 right after it, and a byte 26 marks the end
// of the text. Sysops edit these files on Linux as well, where lines end with
// a lone 10, so a file with no byte 13 anywhere before its end mark is read
// with each byte 10 ending a line. A file with any byte 13 is read by the DOS
// rules exactly, and a lone byte 10 there stays in its line.
#pragma once

#include <cstddef>
#include <string>

constexpr char kFileEndMark = 26;
// The longest line kept: the rest of a longer line is read past and dropped,
// so a file of one endless line costs no more memory than this.
constexpr size_t kFileMaxLineBytes = 64 * 1024;

// Where a file's read stands: the bytes read and not yet taken.
struct FileLineBuffer {
    std::string bytes;
    size_t pos = 0;
    bool physicalEnd = false;  // nothing more can be read
    bool lineFeedEndsLine = false;
    bool afterCarriageReturn = false;  // a line ended at 13; a 10 next belongs to it
};

enum class FileLineStep { Done, NeedBytes };

// What a look at the start of a file tells about its line rule: a byte 13
// came first (1), the end mark came first (0), or neither is in these bytes
// and the look must go on (-1).
int FileLineRuleIn(const char* bytes, size_t count);

// Takes the next line's bytes from the buffer onto line. NeedBytes: every
// byte is used up before the line ended; refill and call again with the same
// line. A byte 26 is left in place, so the file reads as ended from then on.
// Bytes past kFileMaxLineBytes are taken from the buffer but not kept.
FileLineStep FileLineTake(FileLineBuffer& buffer, std::string& line);

// Whether the buffer has no more text: its bytes are used up at the physical
// end, or the next byte is the end mark. needMore is set instead when the
// buffer must be refilled before that can be told.
bool FileLineAtEnd(const FileLineBuffer& buffer, bool& needMore);
