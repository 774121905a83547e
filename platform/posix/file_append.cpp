// Appending to a log that doors on several nodes share: each record goes in
// as one piece under an advisory lock, continuing the text over a DOS end
// mark near the end of the file.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/files.h"
#include "platform/platform.h"
#include "platform/posix/file_channel.h"

namespace {

constexpr off_t kFileEndMarkWindow = 256;  // a byte 26 this near the end is overwritten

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

}  // namespace

int FileOpenForAppend(const std::string& path, int& fd) {
    fd = open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0) return errno;
    int error = FileLock(fd);
    if (error == 0) error = FileCutEndMark(fd);
    flock(fd, LOCK_UN);
    if (error != 0) {
        close(fd);
        fd = -1;
    }
    return error;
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
