// Opening a file the door writes, in a folder other users may be able to
// write: a link someone else planted there is not followed, and only a
// regular file is written, so a door running as root can neither be turned
// against a file of its choosing nor be left hanging on a FIFO.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/posix/file_channel.h"

std::string FileFolderOf(const std::string& path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool FileOpenToWrite(const std::string& path, int flags, int& fd, std::string& error) {
    fd = -1;
    struct stat link;
    bool isLink = lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode);
    int openFlags = flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    if (isLink) {
        // The rule the kernel applies with fs.protected_symlinks: in a folder
        // others can write, only a link of the door's user or of the folder's
        // owner is followed.
        struct stat folder;
        if (stat(FileFolderOf(path).c_str(), &folder) != 0) {
            error = FileErrorText(errno);
            return false;
        }
        if ((folder.st_mode & S_IWOTH) != 0 && link.st_uid != geteuid() && link.st_uid != folder.st_uid) {
            error = "it is a link another user made in a folder others can write";
            return false;
        }
    } else {
        openFlags |= O_NOFOLLOW;
    }
    fd = open(path.c_str(), openFlags, 0666);
    if (fd < 0) {
        error = FileErrorText(errno);
        return false;
    }
    struct stat st;
    bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    struct stat again;
    bool sameLink = !isLink || (lstat(path.c_str(), &again) == 0 && S_ISLNK(again.st_mode) &&
                                again.st_ino == link.st_ino && again.st_dev == link.st_dev);
    if (!regular || !sameLink) {
        error = !regular ? "it is not a regular file" : "the link changed while it was opened";
        close(fd);
        fd = -1;
        return false;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return true;
}
