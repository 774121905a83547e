// What every file module stands on: the text of an error, writing every
// byte, the parts of a path, and whether the door only looks.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/platform.h"
#include "platform/posix/files/file_channel.h"

namespace {

// Small helpers for errors, writes and paths that keep no state between calls, except this one
// flag, shared by the whole process.
bool FileLookOnlyFlag = false;

}  // namespace

std::string FileErrorText(int error) { return std::strerror(error); }

// Error 0, left when the door itself refused a file, falls to the default, so FileRefuseOpen
// returns false instead of stopping the program.
bool FileFailureIsFault(int error) {
    switch (error) {
        case EMFILE:
        case ENFILE:
        case ENOMEM:
        case ENOBUFS:
        case EIO:
        case ENOSPC:
        case EDQUOT:
        case ESTALE:
            return true;
        default:
            return false;
    }
}

bool FileWriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write that returns 0 sets no errno, yet callers read errno for the reason.
            if (n == 0) errno = EIO;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

std::string FileBaseName(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string FileFolderOf(const std::string& path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    // For "/log.txt" the slash is at 0 and substr would give an empty name, so the root is
    // returned explicitly.
    return slash == 0 ? "/" : path.substr(0, slash);
}

void FileSetLookOnly(bool lookOnly) { FileLookOnlyFlag = lookOnly; }

bool FileIsLookOnly() { return FileLookOnlyFlag; }
