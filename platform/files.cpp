// File channels as the door library numbers them, over DOS-style paths.
//
// Line ends: a DOS text file ends each line with 13, 10, and the reader takes
// a line up to the byte 13, dropping a byte 10 right after it; a byte 26 marks
// the end of the text. Sysops edit these files on Linux as well, where lines
// end with a lone 10, so a file with no byte 13 anywhere before its end mark
// is read with each byte 10 ending a line. A file with any byte 13 is read by
// the DOS rules exactly, and a lone byte 10 there stays in its line.
//
// Writing replaces a file safely: the new text goes to a hidden temporary
// file beside it, which takes the old file's place only when the channel is
// closed, so the drop file the host reads back is always whole.
#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "platform/platform.h"

namespace {

constexpr size_t kFileReadChunk = 64 * 1024;
constexpr off_t kFileEndMarkWindow = 256;  // a byte 26 this near the end is overwritten
constexpr char kFileEndMark = 26;
constexpr int kFileMaxWriting = 16;        // files open for writing at one time
constexpr int16_t kFileFirstChannel = 1;

struct FileChannel {
    FileMode mode = FileMode::Read;
    std::string name;  // as the door gave it, for messages
    std::string path;  // what it opened
    int fd = -1;
    // Reading.
    std::string buffer;
    size_t pos = 0;
    off_t readOffset = 0;
    bool physicalEnd = false;
    bool lineFeedEndsLine = false;
    // Writing: the temporary file that replaces path at close.
    int tempSlot = -1;
    bool failed = false;  // a write failed: the old file must stay
};

// Temporary names the signal handler may remove; a slot counts only while
// used is set, and the name is complete before it is.
struct FilePendingTemp {
    volatile sig_atomic_t used;
    char path[PATH_MAX];
};

std::map<int16_t, FileChannel> FileTable;
FilePendingTemp FilePending[kFileMaxWriting];

std::string FileErrorText(int error) { return std::strerror(error); }

[[noreturn]] void FileCannotOpen(const std::string& name, const std::string& reason) {
    PlatformErrorStop("cannot open " + name + ": " + reason);
}

bool FileSameIgnoringCase(const char* a, const std::string& b) {
    size_t i = 0;
    for (; a[i] != '\0' && i < b.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]);
        unsigned char y = static_cast<unsigned char>(b[i]);
        if (x >= 'a' && x <= 'z') x = static_cast<unsigned char>(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z') y = static_cast<unsigned char>(y - 'a' + 'A');
        if (x != y) return false;
    }
    return a[i] == '\0' && i == b.size();
}

// The entry of dir whose name equals name without regard to case; the first
// in byte order when several do, so the choice never depends on the disk.
std::string FileMatchEntry(const std::string& dir, const std::string& name) {
    DIR* d = opendir(dir.empty() ? "." : dir.c_str());
    if (d == nullptr) return "";
    std::string best;
    while (dirent* entry = readdir(d)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        if (FileSameIgnoringCase(entry->d_name, name) && (best.empty() || best > entry->d_name))
            best = entry->d_name;
    }
    closedir(d);
    return best;
}

std::string FileBaseName(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// An ordinary file a directory listing would show: not a directory, not a
// device, not hidden.
bool FileIsOrdinary(const std::string& path) {
    struct stat st;
    if (path.empty() || stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    std::string base = FileBaseName(path);
    return !base.empty() && base[0] != '.';
}

bool FileWriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Cuts the file at the first byte 26 among its last 256 bytes, so that what
// is appended continues the text instead of following its end mark. Returns
// 0 or the error.
int FileCutEndMark(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0) return errno;
    off_t tail = st.st_size < kFileEndMarkWindow ? st.st_size : kFileEndMarkWindow;
    if (tail == 0) return 0;
    char bytes[kFileEndMarkWindow];
    ssize_t n = pread(fd, bytes, static_cast<size_t>(tail), st.st_size - tail);
    if (n < 0) return errno;
    const void* mark = std::memchr(bytes, kFileEndMark, static_cast<size_t>(n));
    if (mark == nullptr) return 0;
    off_t at = st.st_size - tail + (static_cast<const char*>(mark) - bytes);
    return ftruncate(fd, at) == 0 ? 0 : errno;
}

int FileLock(int fd) {
    while (flock(fd, LOCK_EX) != 0)
        if (errno != EINTR) return errno;
    return 0;
}

// Whether a byte 13 occurs before the end mark (or the end): it decides the
// line rule for the whole file. -1 when the file cannot be read.
int FileHasCarriageReturn(int fd) {
    char chunk[4096];
    off_t offset = 0;
    for (;;) {
        ssize_t n = pread(fd, chunk, sizeof chunk, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) return 0;
        for (ssize_t i = 0; i < n; ++i) {
            if (chunk[i] == 13) return 1;
            if (chunk[i] == kFileEndMark) return 0;
        }
        offset += n;
    }
}

// The byte at the read position, filling the buffer as needed; false at the
// physical end of the file.
bool FilePeek(FileChannel& ch, char& byte) {
    if (ch.pos >= ch.buffer.size()) {
        if (ch.physicalEnd) return false;
        ch.buffer.resize(kFileReadChunk);
        ssize_t n;
        do n = pread(ch.fd, ch.buffer.data(), kFileReadChunk, ch.readOffset);
        while (n < 0 && errno == EINTR);
        if (n < 0) {
            int error = errno;
            ch.buffer.clear();
            PlatformErrorStop("cannot read " + ch.name + ": " + FileErrorText(error));
        }
        ch.buffer.resize(static_cast<size_t>(n));
        ch.pos = 0;
        ch.readOffset += n;
        if (n == 0) {
            ch.physicalEnd = true;
            return false;
        }
    }
    byte = ch.buffer[ch.pos];
    return true;
}

FileChannel& FileOpenChannel(int16_t channel) {
    auto it = FileTable.find(channel);
    if (it == FileTable.end())
        PlatformErrorStop("file channel " + std::to_string(channel) + " is not open");
    return it->second;
}

void FileReleaseSlot(FileChannel& ch) {
    if (ch.tempSlot < 0) return;
    FilePending[ch.tempSlot].used = 0;
    ch.tempSlot = -1;
}

void FileDropTemp(FileChannel& ch) {
    if (ch.tempSlot < 0) return;
    unlink(FilePending[ch.tempSlot].path);
    FileReleaseSlot(ch);
}

// Closes a channel already taken out of the table. A write-mode file takes
// the place of the old one here, unless commit is false or a write failed.
void FileFinish(FileChannel& ch, bool commit) {
    if (ch.tempSlot < 0 || !commit || ch.failed) {
        FileDropTemp(ch);
        if (ch.fd >= 0) close(ch.fd);
        ch.fd = -1;
        return;
    }
    int error = 0;
    if (fsync(ch.fd) != 0) error = errno;
    if (close(ch.fd) != 0 && error == 0) error = errno;
    ch.fd = -1;
    if (error == 0 && rename(FilePending[ch.tempSlot].path, ch.path.c_str()) != 0) error = errno;
    if (error != 0) {
        FileDropTemp(ch);
        PlatformErrorStop("cannot write " + ch.name + ": " + FileErrorText(error));
    }
    FileReleaseSlot(ch);
    // The rename itself survives a power cut only once the directory is on disk.
    size_t slash = ch.path.find_last_of('/');
    std::string dir = slash == std::string::npos ? "." : ch.path.substr(0, slash + 1);
    int dirFd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        fsync(dirFd);
        close(dirFd);
    }
}

mode_t FileDefaultMode() {
    mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

// Opens the temporary file that will replace path, or the file itself when
// its directory does not let us create one beside it.
void FileStartReplacement(FileChannel& ch) {
    struct stat st;
    bool exists = stat(ch.path.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) FileCannotOpen(ch.name, FileErrorText(EISDIR));
    if (exists && access(ch.path.c_str(), W_OK) != 0) FileCannotOpen(ch.name, FileErrorText(errno));
    struct stat lst;
    if (exists && lstat(ch.path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
        // Replace the file the link points at, and keep the link.
        if (char* real = realpath(ch.path.c_str(), nullptr)) {
            ch.path = real;
            std::free(real);
        }
    }

    int slot = 0;
    while (slot < kFileMaxWriting && FilePending[slot].used) ++slot;
    if (slot == kFileMaxWriting) FileCannotOpen(ch.name, "too many files open for writing");

    size_t slash = ch.path.find_last_of('/');
    std::string dir = slash == std::string::npos ? "" : ch.path.substr(0, slash + 1);
    std::string temp = dir + "." + FileBaseName(ch.path) + ".XXXXXX";
    if (temp.size() >= PATH_MAX) FileCannotOpen(ch.name, FileErrorText(ENAMETOOLONG));
    std::memcpy(FilePending[slot].path, temp.c_str(), temp.size() + 1);
    // Marked before the file exists: a signal that ends the door as the call
    // returns must still find the new temporary file and remove it.
    FilePending[slot].used = 1;
    int fd = mkostemp(FilePending[slot].path, O_CLOEXEC);
    if (fd < 0) {
        int error = errno;
        FilePending[slot].used = 0;
        if (exists && (error == EACCES || error == EPERM)) {
            fd = open(ch.path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
            if (fd < 0) FileCannotOpen(ch.name, FileErrorText(errno));
            ch.fd = fd;
            return;
        }
        FileCannotOpen(ch.name, FileErrorText(error));
    }
    ch.fd = fd;
    ch.tempSlot = slot;
    fchmod(fd, exists ? (st.st_mode & 07777) : FileDefaultMode());
    if (exists && (st.st_uid != geteuid() || st.st_gid != getegid()))
        (void)!fchown(fd, st.st_uid, st.st_gid);  // only root can; others keep their own
}

}  // namespace

std::string FileResolvePath(const std::string& dosPath) {
    std::string path = dosPath;
    for (char& c : path)
        if (c == '\\') c = '/';

    std::string result;
    size_t i = 0;
    if (!path.empty() && path[0] == '/') {
        result.push_back('/');
        while (i < path.size() && path[i] == '/') ++i;
    }
    bool searching = true;  // false once a part is missing: nothing below it exists
    while (i < path.size()) {
        size_t slash = path.find('/', i);
        std::string part = path.substr(i, slash == std::string::npos ? std::string::npos : slash - i);
        i = slash == std::string::npos ? path.size() : slash + 1;
        if (part.empty()) continue;
        std::string exact = result + part;
        struct stat st;
        if (searching && part != "." && part != ".." && lstat(exact.c_str(), &st) != 0) {
            std::string match = FileMatchEntry(result, part);
            if (match.empty()) searching = false;
            else part = match;
        }
        result += part;
        if (slash != std::string::npos) result += '/';
    }
    return result;
}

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
    if (channel == kRemoteChannel)
        FileCannotOpen(path, "channel " + std::to_string(kRemoteChannel) +
                                 " is reserved for the caller's line");
    if (channel < kFileFirstChannel)
        FileCannotOpen(path, "bad file channel " + std::to_string(channel));
    if (FileTable.count(channel))
        FileCannotOpen(path, "file channel " + std::to_string(channel) + " is already open (" +
                                 FileTable[channel].name + ")");

    FileChannel ch;
    ch.mode = mode;
    ch.name = path;
    ch.path = FileResolvePath(path);
    if (ch.path.empty()) FileCannotOpen(path, FileErrorText(ENOENT));

    switch (mode) {
    case FileMode::Read:
    case FileMode::Binary: {
        ch.fd = open(ch.path.c_str(), O_RDONLY | O_CLOEXEC);
        if (ch.fd < 0) FileCannotOpen(path, FileErrorText(errno));
        struct stat st;
        int error = fstat(ch.fd, &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : 0;
        int carriageReturn = 0;
        if (error == 0 && mode == FileMode::Read) {
            carriageReturn = FileHasCarriageReturn(ch.fd);
            if (carriageReturn < 0) error = errno;
        }
        if (error != 0) {
            close(ch.fd);
            FileCannotOpen(path, FileErrorText(error));
        }
        ch.lineFeedEndsLine = carriageReturn == 0;
        break;
    }
    case FileMode::Append: {
        ch.fd = open(ch.path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
        if (ch.fd < 0) FileCannotOpen(path, FileErrorText(errno));
        int error = FileLock(ch.fd);
        if (error == 0) error = FileCutEndMark(ch.fd);
        flock(ch.fd, LOCK_UN);
        if (error != 0) {
            close(ch.fd);
            FileCannotOpen(path, FileErrorText(error));
        }
        break;
    }
    case FileMode::Write:
        FileStartReplacement(ch);
        break;
    }
    FileTable.emplace(channel, std::move(ch));
}

std::string FileReadLine(int16_t channel) {
    FileChannel& ch = FileOpenChannel(channel);
    if (ch.mode != FileMode::Read) PlatformErrorStop(ch.name + ": file is not open for reading");
    if (FileAtEnd(channel)) PlatformErrorStop(ch.name + ": read past the end of the file");
    std::string line;
    char c;
    while (FilePeek(ch, c)) {
        if (c == kFileEndMark) break;  // stays, so the file reads as ended
        ++ch.pos;
        if (c == 13) {
            if (FilePeek(ch, c) && c == 10) ++ch.pos;
            break;
        }
        if (c == 10 && ch.lineFeedEndsLine) break;
        line += c;
    }
    return line;
}

bool FileAtEnd(int16_t channel) {
    FileChannel& ch = FileOpenChannel(channel);
    if (ch.mode != FileMode::Read) return true;
    char c;
    return !FilePeek(ch, c) || c == kFileEndMark;
}

int32_t FileLength(int16_t channel) {
    FileChannel& ch = FileOpenChannel(channel);
    struct stat st;
    if (fstat(ch.fd, &st) != 0) PlatformErrorStop("cannot read " + ch.name + ": " + FileErrorText(errno));
    return st.st_size > INT32_MAX ? INT32_MAX : static_cast<int32_t>(st.st_size);
}

void FileWrite(int16_t channel, const std::string& text, bool lineEnd) {
    FileChannel& ch = FileOpenChannel(channel);
    if (ch.mode != FileMode::Write && ch.mode != FileMode::Append)
        PlatformErrorStop(ch.name + ": file is not open for writing");
    std::string bytes = lineEnd ? text + kCrLf : text;
    if (!FileWriteAll(ch.fd, bytes.data(), bytes.size())) {
        ch.failed = true;
        PlatformErrorStop("cannot write " + ch.name + ": " + FileErrorText(errno));
    }
}

void FileClose(int16_t channel) {
    if (channel == kRemoteChannel && SerialIsOpen()) {
        SerialClose();
        return;
    }
    FileOpenChannel(channel);
    FileChannel ch = std::move(FileTable.extract(channel).mapped());
    FileFinish(ch, true);
}

void FileCloseAll() {
    // Each channel leaves the table before it is finished, so an error stop
    // while finishing one (which closes everything again) still ends.
    while (!FileTable.empty()) {
        FileChannel ch = std::move(FileTable.extract(FileTable.begin()).mapped());
        FileFinish(ch, true);
    }
    if (SerialIsOpen()) SerialClose();
}

void FileAbandonAll() {
    while (!FileTable.empty()) {
        FileChannel ch = std::move(FileTable.extract(FileTable.begin()).mapped());
        FileFinish(ch, false);
    }
}

void FileRemovePendingTemps() {
    for (FilePendingTemp& temp : FilePending)
        if (temp.used) unlink(temp.path);
}

std::string FindFile(const std::string& path) {
    std::string real = FileResolvePath(path);
    return FileIsOrdinary(real) ? real : "";
}

int FileAttributes(const std::string& path) {
    std::string real = FileResolvePath(path);
    struct stat st;
    if (real.empty() || stat(real.c_str(), &st) != 0) return 0;
    constexpr int kAttrHidden = 2;
    int attributes = S_ISDIR(st.st_mode) ? kAttrDirectory : 0;
    std::string base = FileBaseName(real.back() == '/' ? real.substr(0, real.size() - 1) : real);
    if (!base.empty() && base[0] == '.' && base != "." && base != "..") attributes |= kAttrHidden;
    return attributes;
}

void DeleteFile(const std::string& path) {
    std::string real = FindFile(path);
    if (real.empty()) return;
    if (unlink(real.c_str()) != 0 && errno != ENOENT)
        PlatformWarn("cannot delete " + path + ": " + FileErrorText(errno));
}

bool FileAppendRecord(const std::string& path, const std::string& record, std::string& error) {
    std::string real = FileResolvePath(path);
    if (real.empty()) {
        error = FileErrorText(ENOENT);
        return false;
    }
    int fd = open(real.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0) {
        error = FileErrorText(errno);
        return false;
    }
    int failure = FileLock(fd);  // held until close, across cut and write
    struct stat st = {};
    if (failure == 0) failure = FileCutEndMark(fd);
    if (failure == 0 && fstat(fd, &st) != 0) failure = errno;
    if (failure == 0 && !FileWriteAll(fd, record.data(), record.size())) {
        failure = errno;
        // A record cut short would run into the next one: take it back.
        (void)!ftruncate(fd, st.st_size);
    }
    close(fd);
    if (failure != 0) error = FileErrorText(failure);
    return failure == 0;
}
