// Writing replaces a file safely: the new text goes to a hidden temporary
// file beside it, which takes the old file's place only when the channel is
// closed, so the drop file the host reads back is always whole. The names of
// temporary files not yet in place are kept where a signal handler can
// remove them.
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/files.h"
#include "platform/platform.h"
#include "platform/posix/file_channel.h"

namespace {

constexpr int kFileMaxWriting = 16;  // files open for writing at one time

// Temporary names the signal handler may remove; a slot counts only while
// used is set, and the name is complete before it is.
struct FilePendingTemp {
    volatile sig_atomic_t used;
    char path[PATH_MAX];
};

FilePendingTemp FilePending[kFileMaxWriting];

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

mode_t FileDefaultMode() {
    mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

}  // namespace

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

void FileFinishReplacement(FileChannel& ch, bool commit) {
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

void FileRemovePendingTemps() {
    for (FilePendingTemp& temp : FilePending)
        if (temp.used) unlink(temp.path);
}
