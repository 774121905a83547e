// doorconsole: the operator's console of doors that have no terminal of
// their own. Alone it lists the running doors; given a node it attaches to
// that door's console: its screen, status rows included, drawn on this
// terminal, and this keyboard as the door's local keyboard (F5 kicks the
// caller). Ctrl-] detaches and leaves the door running.
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "platform/console/console_wire.h"
#include "platform/platform.h"
#include "platform/posix/console/console_server.h"
#include "platform/posix/program/program.h"
#include "platform/posix/screen/render.h"
#include "platform/screen/console_model.h"
#include "platform/text/cp437.h"

namespace {

const std::string kDetachKey = "\x1d";  // Ctrl-], as telnet's escape
constexpr size_t kViewerReadBytes = 8192;
constexpr int kViewerHelloMs = 3000;  // a door answers within a frame; a busy one gets longer

const char kUsage[] =
    "usage: doorconsole           list the running doors, fitted to 80 columns\n"
    "       doorconsole --wide    list them with every field whole\n"
    "       doorconsole NODE      attach to the door on that node (or with that process id)\n"
    "       doorconsole --help    this text; --version: the version\n"
    "\n"
    "Attached, the door's screen is drawn here and this keyboard is its local\n"
    "keyboard: F5 ends the caller's session. Ctrl-] detaches; the door goes on.\n"
    "Doors of this user are found in $XDG_RUNTIME_DIR/doorkit or /tmp/doorkit-UID,\n"
    "root sees every user's doors; DOOR_CONSOLE_DIR names the one directory doors\n"
    "and doorconsole use instead.\n";

void Say(const std::string& line) {
    std::string text = line + "\n";
    (void)!write(STDOUT_FILENO, text.data(), text.size());
}

void Complain(const std::string& line) {
    std::string text = "doorconsole: " + line + "\n";
    (void)!write(STDERR_FILENO, text.data(), text.size());
}

// A field the door sent, as this terminal shows it: PC glyphs in UTF-8,
// control bytes never passed on.
std::string Shown(const std::string& field) {
    std::string text;
    for (char c : field) {
        char32_t g = Cp437Glyph(static_cast<uint8_t>(c));
        if (g < 0x20 || g == 0x7F) g = '?';
        if (g < 0x80) {
            text += static_cast<char>(g);
        } else if (g < 0x800) {
            text += static_cast<char>(0xC0 | (g >> 6));
            text += static_cast<char>(0x80 | (g & 0x3F));
        } else {
            text += static_cast<char>(0xE0 | (g >> 12));
            text += static_cast<char>(0x80 | ((g >> 6) & 0x3F));
            text += static_cast<char>(0x80 | (g & 0x3F));
        }
    }
    return text.empty() ? "-" : text;
}

// Width in characters, not bytes: UTF-8 continuation bytes do not count.
size_t Characters(const std::string& text) {
    size_t chars = 0;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) ++chars;
    return chars;
}

std::string Column(const std::string& text, size_t width) {
    size_t chars = Characters(text);
    return chars < width ? text + std::string(width - chars, ' ') : text;
}

// A field in a column of the fitted listing: at most width - 1 characters
// and a blank, a longer text cut with a ~ as its last character. The last
// column has no blank after it.
std::string Fitted(const std::string& text, size_t width, bool last = false) {
    size_t room = last ? width : width - 1;
    if (Characters(text) <= room) return last ? text : Column(text, width);
    std::string cut;
    size_t chars = 0;
    for (unsigned char c : text) {
        if ((c & 0xC0) != 0x80 && ++chars == room) break;
        cut += static_cast<char>(c);
    }
    return cut + (last ? "~" : "~ ");
}

void ShowNotes(const std::vector<std::string>& notes) {
    for (const std::string& note : notes) Complain(note);
}

// Who runs a door: the user's name, or the number when it has none.
std::string UserName(uid_t uid) {
    if (passwd* user = getpwuid(uid)) return user->pw_name;
    return std::to_string(uid);
}

// The listing's columns, their widths in the listing that fits 80 columns
// and in the wide one (0: the rest of the line).
struct ListColumn {
    const char* title;
    size_t fitted;
    size_t wide;
};
constexpr ListColumn kListColumns[] = {
    {"NODE", 5, 6},    {"CALLER", 22, 29}, {"DOOR", 21, 35}, {"LEFT", 5, 6},
    {"STARTED", 8, 9}, {"PID", 8, 9},      {"USER", 11, 0},
};

// One row of the listing: a field per column. The wide listing pads each to
// its column and cuts nothing; the fitted one keeps the row within 80.
std::string ListRow(const std::vector<std::string>& fields, bool wide) {
    std::string row;
    constexpr size_t kLast = std::size(kListColumns) - 1;
    for (size_t i = 0; i <= kLast; ++i) {
        const ListColumn& column = kListColumns[i];
        if (wide)
            row += i == kLast ? fields[i] : Column(fields[i] + " ", column.wide);
        else
            row += Fitted(fields[i], column.fitted, i == kLast);
    }
    row.erase(row.find_last_not_of(' ') + 1);
    return row;
}

int ListDoors(bool wide) {
    std::vector<std::string> notes;
    std::vector<ConsoleDoorInfo> doors = ConsoleListDoors(notes);
    ShowNotes(notes);
    if (doors.empty()) {
        Say("no doors are running");
        return 0;
    }
    std::vector<std::string> titles;
    for (const ListColumn& column : kListColumns) titles.push_back(column.title);
    Say(ListRow(titles, wide));
    for (const ConsoleDoorInfo& door : doors) {
        std::string pid = std::to_string(door.pid);
        std::string user = UserName(door.owner);
        if (!door.answered) {
            Say(ListRow({"?", "(not answering)", "", "", "", pid, user}, wide));
            continue;
        }
        Say(ListRow({Shown(door.node), Shown(door.caller), Shown(door.door), Shown(door.minutesLeft),
                     Shown(door.timeIn), pid, user},
                    wide));
    }
    return 0;
}

// The door a word names: its node first, else its process id.
bool FindDoor(const std::string& word, ConsoleDoorInfo& found) {
    std::vector<std::string> notes;
    std::vector<ConsoleDoorInfo> doors = ConsoleListDoors(notes);
    ShowNotes(notes);
    std::vector<ConsoleDoorInfo> onNode;
    for (const ConsoleDoorInfo& door : doors)
        if (door.answered && door.node == word) onNode.push_back(door);
    if (onNode.size() > 1) {
        Complain("several doors run on node " + word + "; attach by process id:");
        for (const ConsoleDoorInfo& door : onNode) Complain("  doorconsole " + std::to_string(door.pid));
        return false;
    }
    if (onNode.size() == 1) {
        found = onNode[0];
        return true;
    }
    for (const ConsoleDoorInfo& door : doors) {
        if (std::to_string(door.pid) == word) {
            found = door;
            return true;
        }
    }
    Complain("no door is running on node " + word + " (doorconsole alone lists them)");
    return false;
}

[[noreturn]] void Leave(const std::string& line, int code) {
    RenderStop();  // the terminal as it was, before the last word
    Say(line);
    ExitProgram(code);
}

bool SendBytes(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool SendKeys(int fd, const std::vector<std::string>& keys) {
    std::string messages;
    for (const std::string& key : keys) messages += ConsoleWireKeyMessage(key);
    return SendBytes(fd, messages);
}

// Waits a bounded time for the door's hello; what came after it is left in
// rest. False, with what to tell the operator, when the door is not one to
// attach to.
bool AwaitHello(int fd, const ConsoleDoorInfo& door, ConsoleWireDecoder& decoder, std::string& rest,
                std::string& problem) {
    int64_t deadline = ClockMonotonicMs() + kViewerHelloMs;
    for (;;) {
        int64_t left = deadline - ClockMonotonicMs();
        pollfd p{fd, POLLIN, 0};
        if (left <= 0 || poll(&p, 1, static_cast<int>(left)) == 0) {
            problem = door.socketPath + ": the door did not answer";
            return false;
        }
        uint8_t bytes[kViewerReadBytes];
        ssize_t n = recv(fd, bytes, sizeof bytes, MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (n <= 0) {
            problem = ConsoleNoHelloNote(door);
            return false;
        }
        for (ssize_t i = 0; i < n; ++i) {
            ConsoleWireAction action = ConsoleWireStep(decoder, bytes[i]);
            if (action == ConsoleWireAction::None) continue;
            if (action != ConsoleWireAction::Hello) {
                problem = door.socketPath + ": the door sent something unreadable";
                return false;
            }
            uint16_t version = ConsoleWireHelloOf(decoder).version;
            if (version != kConsoleWireVersion) {
                problem = ConsoleVersionNote(door, version);
                return false;
            }
            rest.assign(reinterpret_cast<const char*>(bytes) + i + 1, static_cast<size_t>(n - i - 1));
            return true;
        }
    }
}

// Takes what the door sent into the screen; true when a frame ended in it.
bool ApplyFromDoor(ConsoleWireDecoder& decoder, const std::string& bytes) {
    bool frame = false;
    for (char byte : bytes) {
        ConsoleWireAction action = ConsoleWireStep(decoder, static_cast<uint8_t>(byte));
        if (action == ConsoleWireAction::Error) Leave("doorconsole: the door sent something unreadable", 1);
        if (action == ConsoleWireAction::Frame)
            frame = true;
        else
            ConsoleWireApply(decoder, action, ConsoleModel);
    }
    return frame;
}

// The door's screen on this terminal and this keyboard as the door's, until
// the door ends, the operator detaches or the terminal goes.
[[noreturn]] void Watch(int fd, ConsoleWireDecoder& decoder, std::string pending, const std::string& name) {
    // A resize is let in only while the viewer sleeps, so that none comes
    // between the last look and the sleep and waits for the door's next frame.
    sigset_t resize, sleeping;
    sigemptyset(&resize);
    sigaddset(&resize, SIGWINCH);
    sigprocmask(SIG_BLOCK, &resize, &sleeping);
    sigdelset(&sleeping, SIGWINCH);
    bool draw = false;
    for (;;) {
        if (ApplyFromDoor(decoder, pending)) draw = true;
        pending.clear();
        // A whole frame of the door's, the screen again at a new size, or
        // the rest of what a slow terminal owes.
        if (draw) RenderRefresh();

        // The terminal hung up (whether or not that signal ends us): nobody
        // is left to watch, and its descriptor would wake every poll.
        int keyboard = KeyboardFd();
        if (keyboard < 0) Leave("doorconsole: the terminal hung up", 1);
        pollfd fds[2 + kRenderPollMax] = {{keyboard, POLLIN, 0}, {fd, POLLIN, 0}};
        // The screen too while it owes a frame or has been resized.
        int count = 2 + RenderPollFds(fds + 2);
        int ready = ppoll(fds, static_cast<nfds_t>(count), nullptr, &sleeping);
        if (ready < 0 && errno != EINTR) Leave("doorconsole: " + std::string(std::strerror(errno)), 1);
        draw = ready < 0 || (count > 2 && fds[2].revents != 0);

        if (fds[1].revents != 0) {
            uint8_t bytes[kViewerReadBytes];
            ssize_t n = recv(fd, bytes, sizeof bytes, MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
                Leave("doorconsole: the door on " + name + " has ended", 0);
            }
            if (n > 0) pending.assign(reinterpret_cast<const char*>(bytes), static_cast<size_t>(n));
        }

        // Also after a signal: keys ncurses read meanwhile.
        std::vector<std::string> keys;
        while (KeyWaiting()) {
            std::string key = ReadKey();
            if (key.empty()) break;
            if (key == kDetachKey) {
                SendKeys(fd, keys);
                Leave("doorconsole: detached from " + name + "; the door goes on", 0);
            }
            keys.push_back(key);
        }
        if (!keys.empty() && !SendKeys(fd, keys)) Leave("doorconsole: the door on " + name + " has ended", 0);
        if ((fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0 && !KeyWaiting())
            Leave("doorconsole: the terminal hung up", 1);
    }
}

int Attach(const std::string& word) {
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
        Complain("attaching needs a terminal");
        return 1;
    }
    ConsoleDoorInfo door;
    if (!FindDoor(word, door)) return 1;
    std::string reason;
    // The same checks as the listing's, again: whoever listens now must be
    // the door that was listed.
    int fd = ConsoleConnect(door.socketPath, reason, door.owner, door.pid);
    if (fd < 0) {
        Complain(door.socketPath + ": " + reason);
        return 1;
    }
    if (!SendBytes(fd, ConsoleWireHelloMessage(kConsoleHelloAttach))) {
        Complain(door.socketPath + ": the door hung up");
        return 1;
    }
    ConsoleWireDecoder decoder;
    std::string pending, problem;
    if (!AwaitHello(fd, door, decoder, pending, problem)) {
        Complain(problem);
        return 1;
    }
    std::string name = door.node.empty() ? "process " + std::to_string(door.pid) : "node " + Shown(door.node);

    ConsoleReset();
    if (!RenderStart()) {
        Complain("this terminal cannot show the door's screen");
        return 1;
    }
    Watch(fd, decoder, pending, name);
}

// A node as the status row shows it (the number of the configuration's node
// line in decimal: 3, -1, 2.5) or a process id.
bool IsNodeWord(const std::string& word) {
    size_t at = word[0] == '-' ? 1 : 0;
    size_t digits = 0;
    while (at < word.size() && word[at] >= '0' && word[at] <= '9') ++at, ++digits;
    if (digits > 0 && at + 1 < word.size() && word[at] == '.') {
        ++at;
        while (at < word.size() && word[at] >= '0' && word[at] <= '9') ++at;
    }
    return digits > 0 && at == word.size();
}

}  // namespace

int main(int argc, char** argv) {
    unsetenv("DOOR_HEADLESS");  // a door's choice: the viewer always draws
    PlatformStart(argc, argv);  // the terminal given back on every signal
    ConsoleServerDisable();     // a viewer, not a door
    if (argc > 2) {
        Complain("one word at most");
        std::fputs(kUsage, stderr);
        return 2;
    }
    if (argc == 1) return ListDoors(false);
    std::string word = argv[1];
    if (word == "--wide") return ListDoors(true);
    if (word == "-h" || word == "--help") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (word == "--version") {
        std::fputs("doorconsole " DOORCONSOLE_VERSION "\n", stdout);
        return 0;
    }
    if (!IsNodeWord(word)) {
        Complain(word[0] == '-' ? "unknown option " + word
                                : "not a node number or process id: " + word + " (doorconsole --help)");
        if (word[0] == '-') std::fputs(kUsage, stderr);
        return 2;
    }
    return Attach(word);
}
