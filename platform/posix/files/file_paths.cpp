// Paths on a Linux file system, written the DOS way (backslashes) or the
// Linux way (forward slashes), absolute or relative to the current folder:
// a name that does not exist exactly is found without regard to case, part
// by part.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/files/files.h"
#include "platform/platform.h"
#include "platform/posix/files/file_channel.h"

namespace {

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
    if (d == nullptr) {
        // A folder that cannot be listed for want of descriptors or memory
        // says nothing about what it holds.
        int failure = errno;
        if (FileFailureIsFault(failure))
            PlatformErrorStop("cannot read the folder " + (dir.empty() ? std::string(".") : dir) + ": " +
                              FileErrorText(failure));
        return "";
    }
    std::string best;
    while (dirent* entry = readdir(d)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        if (FileSameIgnoringCase(entry->d_name, name) && (best.empty() || best > entry->d_name))
            best = entry->d_name;
    }
    closedir(d);
    return best;
}

// An ordinary file a directory listing would show: not a directory, not a
// device, not hidden.
bool FileIsOrdinary(const std::string& path) {
    struct stat st;
    if (path.empty() || stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    std::string base = FileBaseName(path);
    return !base.empty() && base[0] != '.';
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
            if (match.empty())
                searching = false;
            else
                part = match;
        }
        result += part;
        if (slash != std::string::npos) result += '/';
    }
    return result;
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
    int attributes = S_ISDIR(st.st_mode) ? kAttrDirectory : S_ISREG(st.st_mode) ? 0 : kAttrSystem;
    std::string base = FileBaseName(real.back() == '/' ? real.substr(0, real.size() - 1) : real);
    if (!base.empty() && base[0] == '.' && base != "." && base != "..") attributes |= kAttrHidden;
    return attributes;
}

bool FileCanAppend(const std::string& path, std::string& why) {
    std::string real = FileResolvePath(path);
    struct stat st;
    if (!real.empty() && lstat(real.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
            why = "it is not a regular file";
            return false;
        }
        // Opened as an append opens it (a planted link refused, only a
        // regular file taken), but without creating anything or writing.
        int fd = -1;
        if (FileOpenToWrite(real, O_RDWR | O_APPEND, fd, why)) {
            close(fd);
            return true;
        }
        if (!S_ISLNK(st.st_mode) || errno != ENOENT) return false;
        // A link to a file not there yet: the append creates it where the
        // link points.
    }
    size_t slash = real.find_last_of('/');
    std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : real.substr(0, slash);
    if (access(folder.c_str(), W_OK | X_OK) != 0) {
        why = "cannot create it in " + folder + ": " + FileErrorText(errno);
        return false;
    }
    return true;
}

void DeleteFile(const std::string& path) {
    if (FileIsLookOnly()) return;
    std::string real = FindFile(path);
    if (real.empty()) return;
    if (unlink(real.c_str()) != 0 && errno != ENOENT)
        PlatformWarn("cannot delete " + path + ": " + FileErrorText(errno));
}
