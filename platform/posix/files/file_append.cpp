// Appending to a log that doors on several nodes share: each record goes in
// as one piece under an advisory lock, continuing the text over a DOS end
// mark near the end of the file. A lock held by a program that never lets go
// is waited on for a few seconds only.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/files/files.h"
#include "platform/platform.h"
#include "platform/posix/files/file_channel.h"

namespace {

constexpr off_t kFileEndMarkWindow = 256;  // a byte 26 this near the end is overwritten
constexpr long kFileLockWaitMs = 3000;     // a record takes well under a millisecond
constexpr long kFileLockMaxStepMs = 20;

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

// Takes the lock, trying again after short and growing sleeps. "" or why not.
std::string FileLock(int fd) {
    long waitedMs = 0;
    long stepMs = 1;
    for (;;) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) return "";
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) return FileErrorText(errno);
        if (waitedMs >= kFileLockWaitMs)
            return "another program has held its lock for " + std::to_string(kFileLockWaitMs / 1000) +
                   " seconds";
        struct timespec pause = {0, stepMs * 1000000L};
        nanosleep(&pause, nullptr);
        waitedMs += stepMs;
        stepMs = std::min(stepMs * 2, kFileLockMaxStepMs);
    }
}

}  // namespace

bool FileOpenForAppend(const std::string& path, int& fd, std::string& error) {
    if (!FileOpenToWrite(path, O_RDWR | O_CREAT | O_APPEND, fd, error)) return false;
    error = FileLock(fd);
    if (error.empty()) {
        int cut = FileCutEndMark(fd);
        if (cut != 0) error = FileErrorText(cut);
    }
    flock(fd, LOCK_UN);
    if (error.empty()) return true;
    close(fd);
    fd = -1;
    errno = 0;
    return false;
}

bool FileAppendRecord(const std::string& path, const std::string& record, std::string& error) {
    std::string real = FileResolvePath(path);
    if (real.empty()) {
        error = FileErrorText(ENOENT);
        return false;
    }
    int fd = -1;
    if (!FileOpenToWrite(real, O_RDWR | O_CREAT | O_APPEND, fd, error)) return false;
    error = FileLock(fd);  // held until close, across cut and write
    struct stat st = {};
    int failure = 0;
    if (error.empty()) failure = FileCutEndMark(fd);
    if (error.empty() && failure == 0 && fstat(fd, &st) != 0) failure = errno;
    if (error.empty() && failure == 0 && !FileWriteAll(fd, record.data(), record.size())) {
        failure = errno;
        // A record cut short (a full disk, a file-size limit) would run into
        // the next one: take it back.
        (void)!ftruncate(fd, st.st_size);
    }
    close(fd);
    if (error.empty() && failure != 0) error = FileErrorText(failure);
    return error.empty();
}
