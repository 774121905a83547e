// Opening a file the door writes, in a folder other users may be able to
// write (everyone, or a group the door's user does not have to itself): a
// link someone else planted there is not followed, and only a regular file
// is written, so a door running as root can neither be turned against a file
// of its choosing nor be left hanging on a FIFO.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/posix/files/file_channel.h"

namespace {

// Whether gid is the door user's own private group: the user's primary
// group, named as the user, with no other member (listed in the group, or
// having it as their own primary group).
bool FileIsOwnPrivateGroup(gid_t gid) {
    uid_t uid = geteuid();
    struct passwd* me = getpwuid(uid);
    if (me == nullptr || me->pw_gid != gid) return false;
    std::string name = me->pw_name;
    struct group* group = getgrgid(gid);
    if (group == nullptr || name != group->gr_name) return false;
    for (char** member = group->gr_mem; *member != nullptr; ++member)
        if (name != *member) return false;
    bool alone = true;
    setpwent();
    while (struct passwd* user = getpwent())
        if (user->pw_gid == gid && user->pw_uid != uid) alone = false;
    endpwent();
    return alone;
}

// Whether users other than the folder's owner and the door's may create
// files in it: everyone may, or its group may and that group is not the
// door user's own.
bool FileOthersCanWrite(const struct stat& folder) {
    if (folder.st_mode & S_IWOTH) return true;
    return (folder.st_mode & S_IWGRP) != 0 && !FileIsOwnPrivateGroup(folder.st_gid);
}

}  // namespace

bool FileOpenToWrite(const std::string& path, int flags, int& fd, std::string& error) {
    fd = -1;
    struct stat link;
    bool isLink = lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode);
    int openFlags = flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    if (isLink) {
        // The rule the kernel applies with fs.protected_symlinks, with the
        // folder's group counted among the others: in a folder others can
        // write, only a link of the door's user or of the folder's owner is
        // followed.
        struct stat folder;
        if (stat(FileFolderOf(path).c_str(), &folder) != 0) {
            error = FileErrorText(errno);
            return false;
        }
        if (FileOthersCanWrite(folder) && link.st_uid != geteuid() && link.st_uid != folder.st_uid) {
            error = "it is a link another user made in a folder others can write";
            errno = 0;
            return false;
        }
    } else {
        openFlags |= O_NOFOLLOW;
    }
    fd = open(path.c_str(), openFlags, 0666);
    if (fd < 0) {
        int failure = errno;
        error = FileErrorText(failure);
        errno = failure;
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
        errno = 0;
        return false;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return true;
}
