// The table of file channels as the door library numbers them, over
// DOS-style paths: opening in the four modes, reading lines, writing, closing.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <map>
#include <string>

#include "platform/files/file_lines.h"
#include "platform/files/files.h"
#include "platform/platform.h"
#include "platform/posix/files/file_channel.h"
#include "platform/program/program_end.h"

namespace {

// Most bytes one read takes into a channel's line buffer.
constexpr size_t kFileReadChunk = 64 * 1024;
// A read when the file has nothing left by its length: enough to see its end,
// or what it has grown by since.
constexpr size_t kFileLeastRead = 512;
// The piece the line rule is looked for in: it is nearly always in the first
// line, and a small piece on the stack leaves no memory written for good.
constexpr size_t kFileRuleLookBytes = 4096;
constexpr int16_t kFileFirstChannel = 1;

std::map<int16_t, FileChannel> FileTable;

// Whether a byte 13 occurs before the end mark (or the end): it decides the
// line rule for the whole file. -1 when the file cannot be read.
int FileHasCarriageReturn(int fd) {
    char chunk[kFileRuleLookBytes];
    off_t offset = 0;
    for (;;) {
        ssize_t n = pread(fd, chunk, sizeof chunk, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) return 0;
        int rule = FileLineRuleIn(chunk, static_cast<size_t>(n));
        if (rule >= 0) return rule;
        offset += n;
    }
}

// How many bytes the next read asks for: what the file has left, one more to
// see its end, up to a chunk. The buffer is made that large and filled, so a
// short file (a configuration the door keeps open for the session) holds no
// more memory than its own size.
size_t FileRefillSize(const FileChannel& ch) {
    struct stat st;
    if (fstat(ch.fd, &st) != 0 || st.st_size <= ch.readOffset) return kFileLeastRead;
    uint64_t left = static_cast<uint64_t>(st.st_size - ch.readOffset) + 1;
    return static_cast<size_t>(std::min<uint64_t>(left, kFileReadChunk));
}

// Reads the next piece of the file into the channel's line buffer.
void FileRefill(FileChannel& ch) {
    FileLineBuffer& lines = ch.lines;
    const size_t want = FileRefillSize(ch);
    lines.bytes.resize(want);
    ssize_t n;
    do n = pread(ch.fd, lines.bytes.data(), want, ch.readOffset);
    while (n < 0 && errno == EINTR);
    if (n < 0) {
        int error = errno;
        lines.bytes.clear();
        PlatformErrorStop("cannot read " + ch.name + ": " + FileErrorText(error));
    }
    lines.bytes.resize(static_cast<size_t>(n));
    lines.pos = 0;
    ch.readOffset += n;
    if (n == 0) lines.physicalEnd = true;
}

FileChannel& FileOpenChannel(int16_t channel) {
    auto it = FileTable.find(channel);
    if (it == FileTable.end()) PlatformErrorStop("file channel " + std::to_string(channel) + " is not open");
    return it->second;
}

// Closes a channel already taken out of the table. A write-mode file takes
// the place of the old one here, unless commit is false.
void FileFinish(FileChannel& ch, bool commit) {
    if (ch.mode == FileMode::Write) {
        FileFinishWriteBack(ch, commit);
        return;
    }
    if (ch.fd >= 0) close(ch.fd);
    ch.fd = -1;
}

// Opens a file the door reads without waiting (a FIFO put in its place
// would hold the open up until someone writes to it), then takes it only
// when it is a regular file. -1 with errno, or 0 when the door refused it.
int FileOpenToRead(const std::string& path, std::string& error) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        int failure = errno;
        error = FileErrorText(failure);
        errno = failure;
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        int failure = errno;
        close(fd);
        error = FileErrorText(failure);
        errno = failure;
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        close(fd);
        error = S_ISDIR(st.st_mode) ? FileErrorText(EISDIR) : "it is not a regular file";
        errno = 0;
        return -1;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

// An open that failed: false, unless the system itself failed.
bool FileRefuseOpen(const std::string& path, const std::string& error, int failure) {
    if (FileFailureIsFault(failure)) PlatformErrorStop("cannot open " + path + ": " + error);
    return false;
}

// Opens the channel, or gives the reason it cannot be opened. A failure of
// the system itself (no descriptor left, an I/O error) is no reason to take
// the file as missing: it stops the program, naming it.
bool FileOpenInto(int16_t channel, const std::string& path, FileMode mode, std::string& error) {
    if (channel == kRemoteChannel) {
        error = "channel " + std::to_string(kRemoteChannel) + " is reserved for the caller's line";
        return false;
    }
    if (channel < kFileFirstChannel) {
        error = "bad file channel " + std::to_string(channel);
        return false;
    }
    if (FileTable.count(channel)) {
        error =
            "file channel " + std::to_string(channel) + " is already open (" + FileTable[channel].name + ")";
        return false;
    }

    FileChannel ch;
    ch.mode = mode;
    ch.name = path;
    ch.path = FileResolvePath(path);
    if (ch.path.empty()) {
        error = FileErrorText(ENOENT);
        return false;
    }

    switch (mode) {
        case FileMode::Read:
        case FileMode::Binary: {
            FileRecoverWriteBack(ch.path);
            ch.fd = FileOpenToRead(ch.path, error);
            if (ch.fd < 0) return FileRefuseOpen(path, error, errno);
            int carriageReturn = mode == FileMode::Read ? FileHasCarriageReturn(ch.fd) : 0;
            if (carriageReturn < 0) {
                int failure = errno;
                close(ch.fd);
                error = FileErrorText(failure);
                return FileRefuseOpen(path, error, failure);
            }
            ch.lines.lineFeedEndsLine = carriageReturn == 0;
            break;
        }
        case FileMode::Append:
            if (!FileOpenForAppend(ch.path, ch.fd, error)) return FileRefuseOpen(path, error, errno);
            break;
        case FileMode::Write:
            if (!FileStartWriteBack(ch, error)) return FileRefuseOpen(path, error, errno);
            break;
    }
    FileTable.emplace(channel, std::move(ch));
    // From the first file on, the program's ends close the files.
    ProgramEnd.closeFiles = FileCloseChannels;
    ProgramEnd.abandonFiles = FileAbandonAll;
    return true;
}

}  // namespace

int16_t FileFreeChannel() {
    int16_t channel = kFileFirstChannel;
    for (const auto& [number, ch] : FileTable) {
        if (number != channel) break;
        ++channel;
    }
    if (channel >= kConfigChannel) PlatformErrorStop("no free file channel");
    return channel;
}

void FileOpen(int16_t channel, const std::string& path, FileMode mode) {
    std::string error;
    if (!FileOpenInto(channel, path, mode, error)) PlatformErrorStop("cannot open " + path + ": " + error);
}

bool FileTryOpen(int16_t channel, const std::string& path, FileMode mode, std::string& error) {
    return FileOpenInto(channel, path, mode, error);
}

std::string FileReadLine(int16_t channel) {
    FileChannel& ch = FileOpenChannel(channel);
    if (ch.mode != FileMode::Read) PlatformErrorStop(ch.name + ": file is not open for reading");
    if (FileAtEnd(channel)) PlatformErrorStop(ch.name + ": read past the end of the file");
    std::string line;
    while (FileLineTake(ch.lines, line) == FileLineStep::NeedBytes) FileRefill(ch);
    return line;
}

bool FileAtEnd(int16_t channel) {
    FileChannel& ch = FileOpenChannel(channel);
    if (ch.mode != FileMode::Read) return true;
    bool needMore = false;
    bool atEnd = FileLineAtEnd(ch.lines, needMore);
    while (needMore) {
        FileRefill(ch);
        atEnd = FileLineAtEnd(ch.lines, needMore);
    }
    return atEnd;
}

int32_t FileLength(int16_t channel) {
    FileChannel& ch = FileOpenChannel(channel);
    if (ch.mode == FileMode::Write)
        return static_cast<int32_t>(std::min<size_t>(ch.pending.size(), INT32_MAX));
    struct stat st;
    if (fstat(ch.fd, &st) != 0) PlatformErrorStop("cannot read " + ch.name + ": " + FileErrorText(errno));
    return st.st_size > INT32_MAX ? INT32_MAX : static_cast<int32_t>(st.st_size);
}

void FileWrite(int16_t channel, const std::string& text, bool lineEnd) {
    FileChannel& ch = FileOpenChannel(channel);
    if (ch.mode != FileMode::Write && ch.mode != FileMode::Append)
        PlatformErrorStop(ch.name + ": file is not open for writing");
    std::string bytes = lineEnd ? text + kCrLf : text;
    if (ch.mode == FileMode::Write) {
        ch.pending += bytes;
        return;
    }
    if (!FileWriteAll(ch.fd, bytes.data(), bytes.size())) {
        ch.failed = true;
        PlatformErrorStop("cannot write " + ch.name + ": " + FileErrorText(errno));
    }
}

void FileCloseChannel(int16_t channel) {
    FileOpenChannel(channel);
    FileChannel ch = std::move(FileTable.extract(channel).mapped());
    FileFinish(ch, true);
}

void FileCloseChannels() {
    // Each channel leaves the table before it is finished, so an error stop
    // while finishing one (which closes everything again) still ends.
    while (!FileTable.empty()) {
        FileChannel ch = std::move(FileTable.extract(FileTable.begin()).mapped());
        FileFinish(ch, true);
    }
}

void FileAbandonAll() {
    while (!FileTable.empty()) {
        FileChannel ch = std::move(FileTable.extract(FileTable.begin()).mapped());
        FileFinish(ch, false);
    }
}
