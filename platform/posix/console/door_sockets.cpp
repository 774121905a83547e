// What the door and its viewers share on this system: where the sockets are,
// connecting to one, and finding the doors that listen, each checked to be
// the door it claims to be.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/console/console_server.h"
#include "platform/posix/program/program.h"

namespace {

constexpr mode_t kConsoleDirMode = 0700;
// How long a listing waits for the doors' descriptions, all of them at once:
// a door answers within a frame, and one that does not answer in this time
// is shown as not answering.
constexpr int kConsoleAnswerMs = 500;
// Sockets asked at once; the rest wait for the next round.
constexpr size_t kConsoleAskAtOnce = 256;
constexpr char kConsoleTmpPrefix[] = "/tmp/doorkit-";
constexpr char kConsoleRunUser[] = "/run/user";
constexpr char kConsoleSubdir[] = "doorkit";
constexpr char kConsoleDirVariable[] = "DOOR_CONSOLE_DIR";
// In the door's folder, when no other place is the user's own.
constexpr char kConsoleFolderPrefix[] = ".doorkit-console-";

// A directory the sysop (or a test) names for doors and doorconsole alike.
const char* ConsoleNamedDirectory() {
    const char* named = std::getenv(kConsoleDirVariable);
    return named != nullptr && named[0] == '/' ? named : nullptr;
}

bool ConsoleIsSocketName(const char* name) {
    if (name[0] < '1' || name[0] > '9') return false;
    const char* p = name;
    while (*p >= '0' && *p <= '9') ++p;
    return std::strcmp(p, ".sock") == 0;
}

// The uid a directory name promises: /tmp/doorkit-UID or /run/user/UID/doorkit.
bool ConsoleNumber(const std::string& text, uid_t& value) {
    if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    value = static_cast<uid_t>(std::strtoul(text.c_str(), nullptr, 10));
    return true;
}

void ConsoleAddDirectory(std::vector<ConsoleDirectory>& dirs, const std::string& path, uid_t owner,
                         std::vector<std::string>& notes) {
    for (const ConsoleDirectory& dir : dirs)
        if (dir.path == path) return;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return;  // nobody's doors ran there
    std::string reason;
    if (!ConsoleCheckDirectory(path, owner, reason)) {
        notes.push_back(path + " not used: " + reason);
        return;
    }
    dirs.push_back({path, owner});
}

// The door's folder is where a door runs, so the folders of the user's
// running programs (root: everybody's) are where to look for it. Only the
// kernel's word counts: the owner of each process's entry in /proc.
void ConsoleAddDoorFolders(std::vector<ConsoleDirectory>& dirs, uid_t self, std::vector<std::string>& notes) {
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return;
    while (dirent* entry = readdir(proc)) {
        uid_t pid = 0;
        if (!ConsoleNumber(entry->d_name, pid)) continue;
        std::string base = std::string("/proc/") + entry->d_name;
        struct stat st;
        if (stat(base.c_str(), &st) != 0 || (self != 0 && st.st_uid != self)) continue;
        char folder[PATH_MAX];
        ssize_t size = readlink((base + "/cwd").c_str(), folder, sizeof folder - 1);
        if (size <= 0 || folder[0] != '/') continue;
        std::string path(folder, static_cast<size_t>(size));
        if (path.size() > 1) path += '/';
        ConsoleAddDirectory(dirs, path + kConsoleFolderPrefix + std::to_string(st.st_uid), st.st_uid, notes);
    }
    closedir(proc);
}

// Asks one door for its description; answered stays false when it does not

// Where asking a socket stands: not asked or nothing usable said (not
// listed), asking, or done (listed, as answered or as not answering).
enum class ConsoleAskState { Unused, Asking, Done };

// One socket being asked for its description.
struct ConsoleAsking {
    ConsoleDoorInfo info;
    ConsoleAskState state = ConsoleAskState::Unused;
    int fd = -1;
    bool helloSeen = false;
    ConsoleWireDecoder decoder;
};

// Connects to one socket of a listing and says hello. Leaves fd -1 when
// there is nothing to ask: a stale socket (removed when it is ours), a busy
// door, or a listener that is not the door the socket's name claims.
void ConsoleStartAsking(ConsoleAsking& ask, int dirFd, const std::string& name,
                        std::vector<std::string>& notes) {
    const std::string& path = ask.info.socketPath;
    struct stat st;
    if (fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return;  // gone meanwhile
    if (!S_ISSOCK(st.st_mode)) {
        notes.push_back(path + " not used: not a socket");
        return;
    }
    if (st.st_uid != ask.info.owner) {
        notes.push_back(path + " not used: it belongs to user " + std::to_string(st.st_uid) +
                        ", not to the directory's user " + std::to_string(ask.info.owner));
        return;
    }
    std::string reason;
    int fd = ConsoleConnect(path, reason, ask.info.owner, ask.info.pid);
    if (fd < 0) {
        if (errno == ECONNREFUSED) {
            // Nobody listens: a killed door's. Only this user's own are
            // removed, and only while the name is still that socket.
            if (ask.info.owner == geteuid() && st.st_uid == geteuid()) {
                struct stat again;
                if (fstatat(dirFd, name.c_str(), &again, AT_SYMLINK_NOFOLLOW) == 0 &&
                    S_ISSOCK(again.st_mode) && again.st_ino == st.st_ino && again.st_dev == st.st_dev)
                    unlinkat(dirFd, name.c_str(), 0);
            }
        } else if (errno != ENOENT) {
            notes.push_back(path + " not used: " + reason);
        }
        return;
    }
    std::string hello = ConsoleWireHelloMessage(kConsoleHelloList);
    if (send(fd, hello.data(), hello.size(), MSG_DONTWAIT | MSG_NOSIGNAL) !=
        static_cast<ssize_t>(hello.size())) {
        close(fd);
        return;
    }
    ask.fd = fd;
    ask.state = ConsoleAskState::Asking;
}

// Reads what a door sent; false once it is done (answered, hung up or
// said something unreadable).
bool ConsoleReadAnswer(ConsoleAsking& ask, std::vector<std::string>& notes) {
    uint8_t bytes[2048];
    ssize_t n = recv(ask.fd, bytes, sizeof bytes, MSG_DONTWAIT);
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    if (n == 0) {
        // A door of the first release hangs up on a hello it cannot read.
        if (!ask.helloSeen) notes.push_back(ConsoleNoHelloNote(ask.info));
        return false;
    }
    for (ssize_t i = 0; i < n; ++i) {
        ConsoleWireAction action = ConsoleWireStep(ask.decoder, bytes[i]);
        if (action == ConsoleWireAction::None) continue;
        if (action == ConsoleWireAction::Hello) {
            ConsoleHello hello = ConsoleWireHelloOf(ask.decoder);
            if (hello.version != kConsoleWireVersion) {
                notes.push_back(ConsoleVersionNote(ask.info, hello.version));
                return false;
            }
            ask.helloSeen = true;
            continue;
        }
        if (action == ConsoleWireAction::Info && ask.helloSeen) {
            ConsoleDoorInfo said = ask.info;
            if (ConsoleParseInfo(ask.decoder, said)) {
                if (said.pid != ask.info.pid) {
                    notes.push_back(ask.info.socketPath + " not used: it claims process " +
                                    std::to_string(said.pid) + " but is process " +
                                    std::to_string(ask.info.pid));
                    return false;
                }
                ask.info = said;
                ask.info.answered = true;
            }
            return false;
        }
        if (action == ConsoleWireAction::Error || !ask.helloSeen) return false;
    }
    return true;
}

// Asks every socket of one round at once and waits for them together.
void ConsoleAskRound(std::vector<ConsoleAsking>& round, std::vector<std::string>& notes) {
    int64_t deadline = ClockMonotonicMs() + kConsoleAnswerMs;
    for (;;) {
        std::vector<pollfd> fds;
        std::vector<ConsoleAsking*> waiting;
        for (ConsoleAsking& ask : round) {
            if (ask.state != ConsoleAskState::Asking) continue;
            fds.push_back({ask.fd, POLLIN, 0});
            waiting.push_back(&ask);
        }
        int64_t left = deadline - ClockMonotonicMs();
        if (fds.empty() || left <= 0) break;
        int ready = poll(fds.data(), fds.size(), static_cast<int>(left));
        if (ready < 0 && errno != EINTR) break;
        for (size_t i = 0; i < fds.size(); ++i) {
            if (fds[i].revents == 0) continue;
            ConsoleAsking& ask = *waiting[i];
            if (ConsoleReadAnswer(ask, notes)) continue;
            // Said all it will: listed when that was a description.
            ask.state = ask.info.answered ? ConsoleAskState::Done : ConsoleAskState::Unused;
        }
    }
    for (ConsoleAsking& ask : round) {
        if (ask.fd >= 0) close(ask.fd);
        ask.fd = -1;
        // Still silent when the time ran out: listed as not answering.
        if (ask.state == ConsoleAskState::Asking) ask.state = ConsoleAskState::Done;
    }
}

}  // namespace

std::string ConsoleNoHelloNote(const ConsoleDoorInfo& door) {
    return door.socketPath + ": the door hung up without saying which version of the console it speaks (" +
           "a door of the first release, which speaks version 1?): use the doorconsole of the door's release";
}

std::string ConsoleVersionNote(const ConsoleDoorInfo& door, uint16_t version) {
    return door.socketPath + ": the door speaks console version " + std::to_string(version) +
           ", this doorconsole version " + std::to_string(kConsoleWireVersion) +
           ": use the doorconsole of the door's release";
}

// Where this user's doors may put their sockets, in the order they are
// tried: the one the sysop names and nothing else; else the login session's
// runtime directory when it is the user's own, /tmp/doorkit-UID, and last a
// folder in the door's own folder, for when another user took the name in
// /tmp first.
std::vector<std::string> ConsoleOwnDirectories(std::vector<std::string>& passed) {
    if (const char* named = ConsoleNamedDirectory()) return {named};
    std::vector<std::string> places;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::string reason;
    if (runtime != nullptr && runtime[0] == '/') {
        if (ConsoleCheckDirectory(runtime, geteuid(), reason))
            places.push_back(std::string(runtime) + "/" + kConsoleSubdir);
        else
            passed.push_back(std::string(runtime) + " not used: " + reason);
    }
    places.push_back(kConsoleTmpPrefix + std::to_string(geteuid()));
    places.push_back(ProgramFolder() + "/" + kConsoleFolderPrefix + std::to_string(geteuid()));
    return places;
}

bool ConsoleChooseDirectory(std::string& dir, std::vector<std::string>& passed) {
    for (const std::string& place : ConsoleOwnDirectories(passed)) {
        std::string reason;
        if (ConsoleMakeDirectory(place, reason)) {
            dir = place;
            return true;
        }
        passed.push_back(place + " " + reason);
    }
    return false;
}

bool ConsoleCheckDirectory(const std::string& path, uid_t owner, std::string& reason) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
        reason = std::strerror(errno);
        return false;
    }
    if (S_ISLNK(st.st_mode)) {
        reason = "is a symbolic link";
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        reason = "is not a directory";
        return false;
    }
    if (st.st_uid != owner) {
        reason = "belongs to user " + std::to_string(st.st_uid) + ", not " + std::to_string(owner);
        return false;
    }
    if ((st.st_mode & 07777) != kConsoleDirMode) {
        char mode[8];
        snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        reason = std::string("has mode ") + mode + ", not 0700";
        return false;
    }
    return true;
}

bool ConsoleMakeDirectory(const std::string& path, std::string& reason) {
    if (mkdir(path.c_str(), kConsoleDirMode) == 0) {
        // The umask may have taken bits away; put back exactly 0700, on the
        // directory just made and never through a link.
        int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) {
            fchmod(fd, kConsoleDirMode);
            close(fd);
        }
    } else if (errno != EEXIST) {
        reason = std::strerror(errno);
        return false;
    }
    return ConsoleCheckDirectory(path, geteuid(), reason);
}

std::vector<ConsoleDirectory> ConsoleSearchDirectories(std::vector<std::string>& notes) {
    std::vector<ConsoleDirectory> dirs;
    uid_t self = geteuid();
    if (const char* named = ConsoleNamedDirectory()) {
        // Only there; root may look into another user's.
        struct stat st;
        uid_t owner = self == 0 && lstat(named, &st) == 0 ? st.st_uid : self;
        ConsoleAddDirectory(dirs, named, owner, notes);
        return dirs;
    }
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] == '/')
        ConsoleAddDirectory(dirs, std::string(runtime) + "/" + kConsoleSubdir, self, notes);
    // A door started by a daemon has no login session, so its directory is
    // under /tmp even when the operator's shell has XDG_RUNTIME_DIR set, and
    // the other way round.
    ConsoleAddDirectory(
        dirs, std::string(kConsoleRunUser) + "/" + std::to_string(self) + "/" + kConsoleSubdir, self, notes);
    ConsoleAddDirectory(dirs, kConsoleTmpPrefix + std::to_string(self), self, notes);
    ConsoleAddDoorFolders(dirs, self, notes);
    if (self != 0) return dirs;

    // Root watches every user's doors.
    if (DIR* tmp = opendir("/tmp")) {
        const std::string prefix = kConsoleTmpPrefix + 5;  // "doorkit-"
        while (dirent* entry = readdir(tmp)) {
            std::string name = entry->d_name;
            uid_t owner = 0;
            if (name.rfind(prefix, 0) == 0 && ConsoleNumber(name.substr(prefix.size()), owner))
                ConsoleAddDirectory(dirs, "/tmp/" + name, owner, notes);
        }
        closedir(tmp);
    }
    if (DIR* run = opendir(kConsoleRunUser)) {
        while (dirent* entry = readdir(run)) {
            uid_t owner = 0;
            if (ConsoleNumber(entry->d_name, owner))
                ConsoleAddDirectory(dirs,
                                    std::string(kConsoleRunUser) + "/" + entry->d_name + "/" + kConsoleSubdir,
                                    owner, notes);
        }
        closedir(run);
    }
    return dirs;
}

std::vector<ConsoleDoorInfo> ConsoleListDoors(std::vector<std::string>& notes) {
    // Every socket of every directory first, so that they are all asked at
    // once: a directory of silent ones costs no more than one.
    struct Named {
        int dirFd;
        uid_t owner;
        std::string path, name;
    };
    std::vector<int> dirFds;
    std::vector<Named> named;
    for (const ConsoleDirectory& dir : ConsoleSearchDirectories(notes)) {
        int dirFd = open(dir.path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (dirFd < 0) continue;
        DIR* listing = fdopendir(dup(dirFd));
        if (listing == nullptr) {
            close(dirFd);
            continue;
        }
        dirFds.push_back(dirFd);
        std::vector<std::string> names;
        while (dirent* entry = readdir(listing))
            if (ConsoleIsSocketName(entry->d_name)) names.push_back(entry->d_name);
        closedir(listing);
        std::sort(names.begin(), names.end());
        for (const std::string& name : names)
            named.push_back({dirFd, dir.owner, dir.path + "/" + name, name});
    }
    std::vector<ConsoleAsking> asked;
    for (size_t first = 0; first < named.size(); first += kConsoleAskAtOnce) {
        std::vector<ConsoleAsking> round(std::min(kConsoleAskAtOnce, named.size() - first));
        for (size_t i = 0; i < round.size(); ++i) {
            const Named& socket = named[first + i];
            ConsoleAsking& ask = round[i];
            ask.info.socketPath = socket.path;
            ask.info.owner = socket.owner;
            ask.info.pid = std::strtol(socket.name.c_str(), nullptr, 10);
            ConsoleStartAsking(ask, socket.dirFd, socket.name, notes);
        }
        ConsoleAskRound(round, notes);
        for (ConsoleAsking& ask : round)
            if (ask.state != ConsoleAskState::Unused) asked.push_back(ask);
    }
    for (int dirFd : dirFds) close(dirFd);
    // A process is one door: two sockets that both check out as the same
    // process (in two of a user's directories) are both left out, since
    // either could be posing as the other.
    std::map<long, int> claims;
    for (const ConsoleAsking& ask : asked) ++claims[ask.info.pid];
    std::vector<ConsoleDoorInfo> doors;
    for (const ConsoleAsking& ask : asked) {
        if (claims[ask.info.pid] > 1) {
            notes.push_back(ask.info.socketPath + " not used: another socket claims process " +
                            std::to_string(ask.info.pid) + " too");
            continue;
        }
        doors.push_back(ask.info);
    }
    return doors;
}

int ConsoleConnect(const std::string& socketPath, std::string& reason, uid_t peer, long pid) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (socketPath.size() >= sizeof address.sun_path) {
        errno = ENAMETOOLONG;
        reason = std::strerror(errno);
        return -1;
    }
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        reason = std::strerror(errno);
        return -1;
    }
    // Non-blocking, so a door whose queue of connects is full reads as busy
    // instead of holding us up; the socket is blocking again afterwards.
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        int error = errno;
        reason = error == EAGAIN ? "the door is busy" : std::strerror(error);
        close(fd);
        errno = error;
        return -1;
    }
    if (peer != kConsoleAnyPeer || pid > 0) {
        // Whoever listens: the kernel's word, not the socket's name.
        ucred cred{};
        socklen_t size = sizeof cred;
        bool known = getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) == 0;
        if (!known || (peer != kConsoleAnyPeer && cred.uid != peer) || (pid > 0 && cred.pid != pid)) {
            close(fd);
            reason = known ? "answered by process " + std::to_string(cred.pid) + " of user " +
                                 std::to_string(cred.uid) + ", not by a door of user " +
                                 std::to_string(peer) + " with process id " + std::to_string(pid)
                           : "whoever listens cannot be told";
            if (pid <= 0 && known) reason = "not a door of user " + std::to_string(peer);
            errno = EPERM;
            return -1;
        }
    }
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}
