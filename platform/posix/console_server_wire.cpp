// What the door and its viewers share: where the sockets are, the frames on
// the wire and their reading, a door's description, and finding the doors.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/posix/console_server.h"
#include "platform/posix/program.h"

namespace {

constexpr mode_t kConsoleDirMode = 0700;
constexpr int kConsoleAnswerMs = 1000;  // a door answers within a frame; a busy one gets a second
constexpr size_t kConsoleMaxInfoBytes = 1024;
constexpr char kConsoleTmpPrefix[] = "/tmp/doorkit-";
constexpr char kConsoleRunUser[] = "/run/user";
constexpr char kConsoleSubdir[] = "doorkit";
constexpr char kConsoleDirVariable[] = "DOOR_CONSOLE_DIR";

// A directory the sysop (or a test) names for doors and doorconsole alike.
const char* ConsoleNamedDirectory() {
    const char* named = std::getenv(kConsoleDirVariable);
    // A value that is not an absolute path counts as unset, so the callers go on to their other
    // places.
    return named != nullptr && named[0] == '/' ? named : nullptr;
}

// Where the status rows keep each field (row, first column, width), counted
// from 1 as on the screen.
struct ConsoleStatusField {
    int row, col, width;
};
constexpr ConsoleStatusField kStatusName{24, 2, 27};
constexpr ConsoleStatusField kStatusDoor{24, 31, 33};
constexpr ConsoleStatusField kStatusTimeLabel{24, 64, 11};
constexpr ConsoleStatusField kStatusTimeIn{24, 75, 5};
constexpr ConsoleStatusField kStatusNode{25, 31, 15};
constexpr ConsoleStatusField kStatusMinutes{25, 74, 6};
// Compared with all 11 cells of kStatusTimeLabel, blanks included, so text and width must change
// together. If they differ in length, ConsoleInfoText never finds the label and sends empty
// fields.
constexpr char kStatusTimeLabelText[] = "  Time In: ";

// Turns the 1-based screen position into 0-based cells: kStatusNode, at row 25, column 31 and 15
// wide, reads cells[24][30] to cells[24][44]. Blanks at both ends are cut, and an all-blank field
// gives "".
std::string ConsoleField(const ConsoleModelRecord& model, const ConsoleStatusField& field) {
    std::string text;
    for (int c = field.col; c < field.col + field.width; ++c)
        text += static_cast<char>(model.cells[field.row - 1][c - 1].ch);
    size_t first = text.find_first_not_of(' ');
    size_t last = text.find_last_not_of(' ');
    return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

// Tabs and line ends would break the description's fields.
std::string ConsoleInfoField(std::string text) {
    // Replaced one for one by blanks. A tab left in a field would give the reader eight fields,
    // and ConsoleParseInfo refuses anything but seven.
    for (char& c : text)
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    return text;
}

// Bytes that follow a tag. 0 is a real answer (the frame mark has no payload), so an unknown tag
// is reported as SIZE_MAX instead.
size_t ConsoleWirePayloadSize(uint8_t tag) {
    switch (tag) {
        case kConsoleWireRow:
            return kConsoleWireRowBytes;
        case kConsoleWireCursor:
            return 3;
        case kConsoleWireFrame:
            return 0;
        default:
            return SIZE_MAX;
    }
}

// Runs when the last byte of a message is in. The state goes back to Tag first, so the next byte
// starts a new message whatever the verdict. The range checks here are what let ConsoleWireApply
// use the payload as indexes without testing it.
ConsoleWireAction ConsoleWireComplete(ConsoleWireDecoder& d) {
    d.state = ConsoleWireState::Tag;
    switch (d.tag) {
        case kConsoleWireRow:
            // Rows travel 0-based in an unsigned byte, so the upper bound is enough. The cursor
            // below is 1-based and needs both ends tested.
            return d.payload[0] < kConsoleRows ? ConsoleWireAction::Row : ConsoleWireAction::Error;
        case kConsoleWireCursor: {
            bool inside = d.payload[0] >= 1 && d.payload[0] <= kConsoleRows && d.payload[1] >= 1 &&
                          d.payload[1] <= kConsoleCols && d.payload[2] <= 1;
            return inside ? ConsoleWireAction::Cursor : ConsoleWireAction::Error;
        }
        default:
            return ConsoleWireAction::Frame;
    }
}

// Accepts a process id without a leading zero followed by exactly ".sock": "4711.sock" passes,
// while "0471.sock", "4711.sock.old" and ".sock" do not. ConsoleListDoors removes stale sockets,
// so this test also limits which names it can ever unlink.
bool ConsoleIsSocketName(const char* name) {
    if (name[0] < '1' || name[0] > '9') return false;
    const char* p = name;
    while (*p >= '0' && *p <= '9') ++p;
    return std::strcmp(p, ".sock") == 0;
}

// The uid a directory name promises: /tmp/doorkit-UID or /run/user/UID/doorkit.
bool ConsoleNumber(const std::string& text, uid_t& value) {
    // The digits-only test keeps out signs and leading blanks, which strtoul would accept, and
    // directory entries such as "." and "..". On failure value is left as it was.
    if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    value = static_cast<uid_t>(std::strtoul(text.c_str(), nullptr, 10));
    return true;
}

void ConsoleAddDirectory(std::vector<ConsoleDirectory>& dirs, const std::string& path, uid_t owner,
                         std::vector<std::string>& notes) {
    // One directory can be reached by several routes: XDG_RUNTIME_DIR is often /run/user/UID, and
    // root's scan of /tmp meets root's own directory again. Without this test its doors would be
    // listed twice.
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

// Asks one door for its description; answered stays false when it does not
// answer in time.
ConsoleDoorInfo ConsoleAsk(const std::string& path, uid_t owner, long pid, bool& stale,
                           std::string& refused) {
    ConsoleDoorInfo info;
    info.socketPath = path;
    info.owner = owner;
    info.pid = pid;
    stale = false;
    std::string reason;
    int fd = ConsoleConnect(path, reason, owner);
    if (fd < 0) {
        // Refused means the socket file is there but nobody listens; ENOENT means it went away
        // after the directory was read. A busy door gives EAGAIN, which is not stale, so its
        // socket is kept and the door is listed as not answering.
        stale = errno == ECONNREFUSED || errno == ENOENT;
        if (errno == EPERM) refused = path + " not used: " + reason;
        return info;
    }
    char hello = static_cast<char>(kConsoleHelloList);
    std::string text;
    // MSG_NOSIGNAL turns a door that has already hung up into a failed send; otherwise SIGPIPE
    // could end this program.
    if (send(fd, &hello, 1, MSG_NOSIGNAL) == 1) {
        // One deadline for the whole answer, not for each read, so a door that sends its text in
        // small pieces cannot stretch the wait beyond it.
        int64_t deadline = ClockMonotonicMs() + kConsoleAnswerMs;
        for (;;) {
            int64_t left = deadline - ClockMonotonicMs();
            pollfd p{fd, POLLIN, 0};
            if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) break;
            char chunk[256];
            // ConsoleConnect hands back a blocking socket, so the read itself must be told not to
            // wait. If nothing is there after all, EAGAIN leads back to poll and the same deadline
            // still counts.
            ssize_t n = recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
            // Zero is the normal end: the door hangs up after its description. After an error or a
            // timeout, ConsoleParseInfo decides whether the text so far is complete.
            if (n <= 0) {
                if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
                break;
            }
            text.append(chunk, static_cast<size_t>(n));
            // Tested after appending up to 256 bytes, so text never grows beyond 1280 bytes.
            if (text.size() > kConsoleMaxInfoBytes) break;
        }
    }
    close(fd);
    ConsoleDoorInfo parsed = info;
    if (ConsoleParseInfo(text, parsed)) {
        // What we know from the directory and the file name wins over what the door wrote, so the
        // process id shown is the one the socket is named by.
        parsed.socketPath = path;
        parsed.owner = owner;
        parsed.pid = pid;
        parsed.answered = true;
        return parsed;
    }
    return info;
}

}  // namespace

std::string ConsoleOwnDirectory() {
    if (const char* named = ConsoleNamedDirectory()) return named;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] == '/') return std::string(runtime) + "/" + kConsoleSubdir;
    // The effective user, the same one ConsoleMakeDirectory then requires as the owner. User 1000
    // gets /tmp/doorkit-1000.
    return kConsoleTmpPrefix + std::to_string(geteuid());
}

bool ConsoleCheckDirectory(const std::string& path, uid_t owner, std::string& reason) {
    struct stat st;
    // lstat looks at the name itself; stat would follow a link and describe the directory it leads
    // to.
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
    // All twelve mode bits must match, not just the nine permissions: a directory with the sticky
    // bit set is refused with "has mode 1700, not 0700".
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
    // Both the new and the already existing directory end here. An existing one is never repaired,
    // so one with mode 0755 or another owner is refused, and a failed open or fchmod above shows
    // up as a wrong mode.
    return ConsoleCheckDirectory(path, geteuid(), reason);
}

// Gives None until a message is whole. A row is acted on at its 162nd byte (tag, row number, 80
// pairs), a frame mark at its tag. An unknown tag gives Error and leaves the decoder unchanged.
ConsoleWireAction ConsoleWireStep(ConsoleWireDecoder& d, uint8_t byte) {
    if (d.state == ConsoleWireState::Tag) {
        size_t need = ConsoleWirePayloadSize(byte);
        if (need == SIZE_MAX) return ConsoleWireAction::Error;
        d.tag = byte;
        d.have = 0;
        d.need = need;
        if (need == 0) return ConsoleWireComplete(d);
        d.state = ConsoleWireState::Payload;
        return ConsoleWireAction::None;
    }
    // Stays inside the payload because need comes from ConsoleWirePayloadSize, at most
    // kConsoleWireMaxPayload, and the state leaves Payload as soon as have reaches need.
    d.payload[d.have++] = byte;
    return d.have == d.need ? ConsoleWireComplete(d) : ConsoleWireAction::None;
}

// Must run before the next message is stepped in, since that overwrites the payload. Actions other
// than Row and Cursor change nothing.
void ConsoleWireApply(const ConsoleWireDecoder& d, ConsoleWireAction action, ConsoleModelRecord& model) {
    if (action == ConsoleWireAction::Row) {
        int row = d.payload[0];
        for (int col = 0; col < kConsoleCols; ++col) {
            // Byte 0 is the row, so column 0 sits in bytes 1 and 2, and column 79 in bytes 159 and
            // 160, the last of the 161.
            model.cells[row][col] = ConsoleCell{d.payload[1 + 2 * col], d.payload[2 + 2 * col]};
        }
        model.rowDirty[row] = true;
        model.changed = true;
    } else if (action == ConsoleWireAction::Cursor) {
        model.draw.row = d.payload[0];
        model.draw.col = d.payload[1];
        model.draw.cursorVisible = d.payload[2] != 0;
        model.changed = true;
    }
}

// shown is updated while the text is built, not when it is sent. A caller that drops or cuts off
// the result must ask for a full frame next, or the rows lost will not be sent again until they
// change. A full frame is 25 rows of 162 bytes, 4 for the cursor and the mark: 4055 bytes.
std::string ConsoleWireFrame(const ConsoleModelRecord& model, ConsoleModelRecord& shown, bool full) {
    std::string frame;
    for (int row = 0; row < kConsoleRows; ++row) {
        if (!full && std::memcmp(model.cells[row], shown.cells[row], sizeof model.cells[row]) == 0) continue;
        frame += static_cast<char>(kConsoleWireRow);
        frame += static_cast<char>(row);
        for (const ConsoleCell& cell : model.cells[row]) {
            frame += static_cast<char>(cell.ch);
            frame += static_cast<char>(cell.attr);
        }
        std::memcpy(shown.cells[row], model.cells[row], sizeof model.cells[row]);
    }
    const ConsoleDrawState& d = model.draw;
    ConsoleDrawState& s = shown.draw;
    if (full || d.row != s.row || d.col != s.col || d.cursorVisible != s.cursorVisible) {
        frame += static_cast<char>(kConsoleWireCursor);
        frame += static_cast<char>(d.row);
        frame += static_cast<char>(d.col);
        frame += static_cast<char>(d.cursorVisible ? 1 : 0);
        s.row = d.row;
        s.col = d.col;
        s.cursorVisible = d.cursorVisible;
    }
    if (!frame.empty()) frame += static_cast<char>(kConsoleWireFrame);
    return frame;
}

std::string ConsoleInfoText(const ConsoleModelRecord& model) {
    ConsoleDoorInfo info;
    // Before the status rows are drawn the screen says nothing about the session.
    std::string label;
    for (int c = kStatusTimeLabel.col; c < kStatusTimeLabel.col + kStatusTimeLabel.width; ++c)
        label += static_cast<char>(model.cells[kStatusTimeLabel.row - 1][c - 1].ch);
    // Without the label the six fields stay empty, but their tabs are still sent, so the reader
    // finds its seven fields.
    if (label == kStatusTimeLabelText) {
        info.caller = ConsoleField(model, kStatusName);
        info.door = ConsoleField(model, kStatusDoor);
        info.timeIn = ConsoleField(model, kStatusTimeIn);
        info.minutesLeft = ConsoleField(model, kStatusMinutes);
        std::string node = ConsoleField(model, kStatusNode);  // "[1] (38400)"
        size_t open = node.find('['), close = node.find(']');
        if (open == 0 && close != std::string::npos) {
            info.node = node.substr(1, close - 1);
            // For "[1] (38400)" close is 2, so the node is "1" and the rest starts at 4, past the
            // blank: "(38400)". With "[1]" alone, close + 2 is 4 in a text of 3, and substr would
            // throw without the min.
            info.connect = node.substr(std::min(node.size(), close + 2));
        } else {
            info.connect = node;
        }
    }
    std::string text = std::to_string(getpid());
    // The order is the format: ConsoleParseInfo assigns its fields by position, so both lists must
    // change together.
    for (const std::string* field :
         {&info.node, &info.connect, &info.caller, &info.door, &info.minutesLeft, &info.timeIn}) {
        text += '\t';
        text += ConsoleInfoField(*field);
    }
    text += '\n';
    return text;
}

bool ConsoleParseInfo(const std::string& text, ConsoleDoorInfo& info) {
    // The line end comes last, so an answer cut short by the deadline lacks it and is refused.
    if (text.empty() || text.back() != '\n') return false;
    std::vector<std::string> fields;
    size_t at = 0;
    for (;;) {
        size_t tab = text.find('\t', at);
        if (tab == std::string::npos) {
            fields.push_back(text.substr(at, text.size() - 1 - at));
            break;
        }
        fields.push_back(text.substr(at, tab - at));
        at = tab + 1;
    }
    // The process id and six fields, empty ones counted. info is not touched until this and the
    // number test have passed.
    if (fields.size() != 7) return false;
    uid_t pid = 0;
    if (!ConsoleNumber(fields[0], pid)) return false;
    info.pid = static_cast<long>(pid);
    info.node = fields[1];
    info.connect = fields[2];
    info.caller = fields[3];
    info.door = fields[4];
    info.minutesLeft = fields[5];
    info.timeIn = fields[6];
    return true;
}

std::vector<ConsoleDirectory> ConsoleSearchDirectories(std::vector<std::string>& notes) {
    std::vector<ConsoleDirectory> dirs;
    uid_t self = geteuid();
    if (const char* named = ConsoleNamedDirectory()) {
        // Only there; root may look into another user's.
        struct stat st;
        // For root the expected owner is whoever owns the named directory, so the ownership check
        // passes while the link and mode checks still apply. ConsoleConnect later requires the
        // doors in it to run as that same user.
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
    if (self != 0) return dirs;

    // Root watches every user's doors.
    if (DIR* tmp = opendir("/tmp")) {
        const std::string prefix = kConsoleTmpPrefix + 5;  // "doorkit-"
        while (dirent* entry = readdir(tmp)) {
            std::string name = entry->d_name;
            uid_t owner = 0;
            // The name only states who should own the directory; ConsoleAddDirectory compares that
            // with the real owner. A doorkit-1000 made by user 1001 is left out with a note.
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
    std::vector<ConsoleDoorInfo> doors;
    for (const ConsoleDirectory& dir : ConsoleSearchDirectories(notes)) {
        DIR* listing = opendir(dir.path.c_str());
        if (listing == nullptr) continue;
        // The names are collected and the listing closed before any door is asked, so removing
        // stale sockets below does not disturb a directory still being read.
        std::vector<std::string> names;
        while (dirent* entry = readdir(listing))
            if (ConsoleIsSocketName(entry->d_name)) names.push_back(entry->d_name);
        closedir(listing);
        // Sorted as text, which keeps the order steady but not numeric: "1000.sock" comes before
        // "999.sock".
        std::sort(names.begin(), names.end());
        for (const std::string& name : names) {
            std::string path = dir.path + "/" + name;
            bool stale = false;
            std::string refused;
            ConsoleDoorInfo info =
                ConsoleAsk(path, dir.owner, std::strtol(name.c_str(), nullptr, 10), stale, refused);
            if (!refused.empty()) {
                notes.push_back(refused);
                continue;
            }
            if (stale) {
                unlink(path.c_str());  // a killed door's; it is in a directory we may write
                continue;
            }
            // A door that did not answer in time is listed too, with answered false and the
            // process id from its socket's name.
            doors.push_back(info);
        }
    }
    return doors;
}

// Callers rely on errno as well as reason: ConsoleAsk tells a stale socket, a busy door and a
// wrong user apart by it. On failure it is therefore set or restored after close, which may change
// it.
int ConsoleConnect(const std::string& socketPath, std::string& reason, uid_t peer) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path needs room for its ending zero byte as well, hence >= and not >.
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
    if (peer != kConsoleAnyPeer) {
        ucred cred{};
        socklen_t size = sizeof cred;
        // The user id comes from the kernel, not from anything the other side says, and is tested
        // before a byte is sent. Credentials that cannot be read count as the wrong user.
        if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0 || cred.uid != peer) {
            close(fd);
            reason = "not a door of user " + std::to_string(peer);
            errno = EPERM;
            return -1;
        }
    }
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}
