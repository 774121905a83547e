// Write mode writes a file back in place: the host's drop file keeps its
// inode, owner, group, mode and every hard link, so a host running as another
// user can still write it for the next caller.
//
// The new text is gathered in memory and written when the channel closes,
// with the ending signals held off meanwhile, so a host stopping the door
// finds the old text or the new one. Against what cannot be held off (a
// SIGKILL, a power cut) a copy of the old and the new text is kept beside the
// file, as ".NAME.keep", until the file holds the new text. The next open of
// the file finds a keep left behind: when the file holds what an interrupted
// write-back leaves, the old text is put back; when the host has rewritten
// the file since, the keep is only removed. A folder the door may not write
// gets no keep, and nor does a text too large for the next open to read
// back; the write-back then goes on without one.
//
// Only a keep the door made itself is trusted: one that belongs to the
// door's user, has no other link and gives no access to anyone else, as the
// door creates it. Another user may put text only into a file they can
// write, so a keep of theirs (or one of the door user's files they could
// write, linked into place) is never taken for one of ours. The keep also
// names the device and inode of the file it was made for.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/files/files.h"
#include "platform/platform.h"
#include "platform/posix/files/file_channel.h"

namespace {

constexpr char kFileKeepMagic[8] = {'D', 'O', 'O', 'R', 'K', 'E', 'E', 'P'};
constexpr size_t kFileKeepHeader = sizeof kFileKeepMagic + 4 * sizeof(uint64_t);
constexpr off_t kFileKeepMaxBytes = 64 * 1024 * 1024;  // larger is no keep of ours

struct FileKeep {
    uint64_t dev = 0, ino = 0;
    std::string before, after;
};

std::string FileKeepPath(const std::string& path) {
    std::string folder = FileFolderOf(path);
    return (folder == "." ? "" : folder == "/" ? "/" : folder + "/") + "." + FileBaseName(path) + ".keep";
}

bool FileReadAllAt(int fd, std::string& bytes) {
    struct stat st;
    if (fstat(fd, &st) != 0) return false;
    bytes.assign(static_cast<size_t>(st.st_size), '\0');
    size_t got = 0;
    while (got < bytes.size()) {
        ssize_t n = pread(fd, bytes.data() + got, bytes.size() - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    bytes.resize(got);
    return true;
}

// Puts text into the file from its first byte and cuts it there. 0 or the error.
int FilePutInPlace(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = pwrite(fd, text.data() + done, text.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n == 0 ? EIO : errno;
        done += static_cast<size_t>(n);
    }
    if (ftruncate(fd, static_cast<off_t>(text.size())) != 0) return errno;
    return fsync(fd) == 0 || errno == EINVAL ? 0 : errno;
}

void FileAddNumber(std::string& bytes, uint64_t value) {
    bytes.append(reinterpret_cast<const char*>(&value), sizeof value);
}

uint64_t FileTakeNumber(const std::string& bytes, size_t at) {
    uint64_t value = 0;
    std::memcpy(&value, bytes.data() + at, sizeof value);
    return value;
}

enum class FileKeepFound { None, Unfinished, Whole };

// Reads a keep this door left. Any other file of that name is never trusted
// (and left alone); an unfinished keep was cut off before the file itself
// was touched.
FileKeepFound FileReadKeep(const std::string& keepPath, FileKeep& keep) {
    int fd = open(keepPath.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return FileKeepFound::None;
    struct stat st;
    std::string bytes;
    bool ours = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() && st.st_nlink == 1 &&
                (st.st_mode & (S_IRWXG | S_IRWXO)) == 0 && st.st_size <= kFileKeepMaxBytes;
    bool read = ours && FileReadAllAt(fd, bytes);
    close(fd);
    if (!ours) return FileKeepFound::None;
    if (!read || bytes.size() < kFileKeepHeader ||
        std::memcmp(bytes.data(), kFileKeepMagic, sizeof kFileKeepMagic) != 0)
        return FileKeepFound::Unfinished;
    keep.dev = FileTakeNumber(bytes, 8);
    keep.ino = FileTakeNumber(bytes, 16);
    uint64_t before = FileTakeNumber(bytes, 24), after = FileTakeNumber(bytes, 32);
    if (before > bytes.size() || after > bytes.size() || kFileKeepHeader + before + after != bytes.size())
        return FileKeepFound::Unfinished;
    keep.before = bytes.substr(kFileKeepHeader, before);
    keep.after = bytes.substr(kFileKeepHeader + before);
    return FileKeepFound::Whole;
}

// Whether the file holds what a write-back from `before` to `after` leaves
// when it is cut off: the first bytes of the new text over the old one, the
// old one's end not yet cut.
bool FileInterruptedState(const std::string& now, const std::string& before, const std::string& after) {
    if (now.size() > before.size())
        return now.size() <= after.size() && after.compare(0, now.size(), now) == 0;
    if (now.size() != before.size()) return false;
    size_t prefix = 0;
    while (prefix < now.size() && prefix < after.size() && now[prefix] == after[prefix]) ++prefix;
    size_t from = now.size();
    while (from > 0 && now[from - 1] == before[from - 1]) --from;
    return from <= prefix;
}

// Writes the keep beside the file. 0, or the error; EACCES and the like mean
// the folder takes no keep.
int FileWriteKeep(const std::string& keepPath, const FileKeep& keep) {
    int fd = open(keepPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return errno;
    std::string bytes(kFileKeepMagic, sizeof kFileKeepMagic);
    FileAddNumber(bytes, keep.dev);
    FileAddNumber(bytes, keep.ino);
    FileAddNumber(bytes, keep.before.size());
    FileAddNumber(bytes, keep.after.size());
    bytes += keep.before;
    bytes += keep.after;
    int error = FileWriteAll(fd, bytes.data(), bytes.size()) ? 0 : errno;
    if (error == 0 && fsync(fd) != 0 && errno != EINVAL) error = errno;
    close(fd);
    if (error != 0) unlink(keepPath.c_str());
    return error;
}

bool FileFolderTakesNoKeep(int error) { return error == EACCES || error == EPERM || error == EROFS; }

// The write itself, with the ending signals held off. "" or the reason.
std::string FileWriteBack(FileChannel& ch) {
    struct stat st;
    if (fstat(ch.fd, &st) != 0) return FileErrorText(errno);
    FileKeep keep;
    keep.dev = st.st_dev;
    keep.ino = st.st_ino;
    keep.after = ch.pending;
    bool readable = FileReadAllAt(ch.fd, keep.before);
    if (readable && keep.before == keep.after) return "";

    std::string keepPath = FileKeepPath(ch.path);
    bool kept = false;
    // A keep the next open would not read back is no keep.
    bool fits =
        keep.before.size() <= static_cast<size_t>(kFileKeepMaxBytes) - kFileKeepHeader &&
        keep.after.size() <= static_cast<size_t>(kFileKeepMaxBytes) - kFileKeepHeader - keep.before.size();
    if (readable && fits) {
        int error = FileWriteKeep(keepPath, keep);
        if (error == EEXIST) {
            // One left by a write-back of ours that was cut off: it has done
            // its work by now (the file was checked as it was opened).
            FileKeep stale;
            if (FileReadKeep(keepPath, stale) != FileKeepFound::None) unlink(keepPath.c_str());
            error = FileWriteKeep(keepPath, keep);
        }
        if (error != 0 && error != EEXIST && !FileFolderTakesNoKeep(error))
            return "cannot keep a copy of the old text beside it: " + FileErrorText(error);
        kept = error == 0;
    }
    int error = FilePutInPlace(ch.fd, keep.after);
    if (error != 0) {
        // Nothing is lost: the old text goes back where it was.
        if (readable && FilePutInPlace(ch.fd, keep.before) == 0 && kept) unlink(keepPath.c_str());
        return FileErrorText(error);
    }
    if (kept) unlink(keepPath.c_str());
    return "";
}

}  // namespace

void FileRecoverWriteBack(const std::string& path) {
    if (FileIsLookOnly()) return;
    std::string keepPath = FileKeepPath(path);
    FileKeep keep;
    FileKeepFound found = FileReadKeep(keepPath, keep);
    if (found == FileKeepFound::Unfinished) unlink(keepPath.c_str());
    if (found != FileKeepFound::Whole) return;
    int fd = -1;
    std::string error;
    if (!FileOpenToWrite(path, O_RDWR, fd, error)) return;
    struct stat st;
    std::string now;
    if (fstat(fd, &st) == 0 && FileReadAllAt(fd, now)) {
        bool same = st.st_dev == keep.dev && st.st_ino == keep.ino;
        bool cutOff = same && now != keep.after && now != keep.before &&
                      FileInterruptedState(now, keep.before, keep.after);
        bool putBack = cutOff && FilePutInPlace(fd, keep.before) == 0;
        if (!cutOff || putBack) unlink(keepPath.c_str());
        close(fd);
        if (putBack) PlatformWarn(path + ": a write-back was cut off; the old text is put back");
        return;
    }
    close(fd);
}

bool FileStartWriteBack(FileChannel& ch, std::string& error) {
    FileRecoverWriteBack(ch.path);
    struct stat st;
    ch.created = lstat(ch.path.c_str(), &st) != 0 && errno == ENOENT;
    if (FileOpenToWrite(ch.path, O_RDWR | O_CREAT, ch.fd, error)) return true;
    // A file the door may write but not read is written without a keep.
    return FileOpenToWrite(ch.path, O_WRONLY | O_CREAT, ch.fd, error);
}

void FileFinishWriteBack(FileChannel& ch, bool commit) {
    std::string error;
    if (commit && !ch.failed) {
        sigset_t all, before;
        sigfillset(&all);
        sigprocmask(SIG_BLOCK, &all, &before);
        error = FileWriteBack(ch);
        sigprocmask(SIG_SETMASK, &before, nullptr);
    }
    close(ch.fd);
    ch.fd = -1;
    // A file this channel created and never wrote does not stay behind.
    if (!commit && ch.created) unlink(ch.path.c_str());
    if (!error.empty()) PlatformErrorStop("cannot write " + ch.name + ": " + error);
}
