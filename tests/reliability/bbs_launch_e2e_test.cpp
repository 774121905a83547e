// The bulletin door started as the BBS ENiGMA½ starts a native door, from the
// menu entries the sysop guide prints: each hjson block's `args`, `cwd` and
// `io` are read from docs/sysop-guide.md and the placeholders filled in as
// the BBS fills them, so an entry with a wrong option fails here. The BBS
// writes DOOR32.SYS with comm type 2 and handle -1 in a node folder of its
// own and starts the door in the entry's folder on a pty of its own (node-pty:
// a new session, the pty its controlling terminal and all three standard
// descriptors, the terminal cooked as the kernel makes it). With `io: stdio`
// the caller is on that pty; with `io: socket` the BBS listens on a loopback
// port, throws away what the door writes to the pty, and the door connects to
// the port. When the caller goes, the BBS sends the door SIGHUP.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <map>

#include "tests/reliability/door_run.h"

namespace {

using namespace reliability;

constexpr int kDoorEndMs = 3000;  // a hang-up ends the door well within this
const std::string kNode = "3";
const std::string kCaller = "Ingrid Solberg";  // not the sample drop file's caller

struct LaunchEntry {
    std::string cmd, cwd, io, dropFileType, encoding;
    std::vector<std::string> args;
};

std::string GuideText() { return ReadWholeFile(ExamplesDir() + "/../docs/sysop-guide.md"); }

std::string Trim(const std::string& text) {
    size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The quoted strings of an hjson list written on one line: [ "a", "b" ].
std::vector<std::string> HjsonStrings(const std::string& list) {
    std::vector<std::string> strings;
    for (size_t at = list.find('"'); at != std::string::npos; at = list.find('"', at + 1)) {
        std::string text;
        for (++at; at < list.size() && list[at] != '"'; ++at)
            text += list[at] == '\\' ? list[++at] : list[at];
        strings.push_back(text);
    }
    return strings;
}

// The door's menu entries in the guide's hjson blocks. A block that gives
// only some fields (the socket entry) keeps the rest of the entry before it.
std::vector<LaunchEntry> GuideEntries() {
    std::vector<LaunchEntry> entries;
    std::istringstream guide(GuideText());
    LaunchEntry entry;
    bool inside = false;
    for (std::string line; std::getline(guide, line);) {
        if (!inside && line.rfind("```hjson", 0) == 0) {
            inside = true;
            if (!entries.empty()) entry = entries.back();
            entry.args.clear();
            entry.io.clear();
        } else if (inside && line.rfind("```", 0) == 0) {
            inside = false;
            entries.push_back(entry);
        } else if (inside) {
            std::string field = Trim(line);
            size_t colon = field.find(':');
            if (colon == std::string::npos) continue;
            std::string key = field.substr(0, colon), value = Trim(field.substr(colon + 1));
            if (key == "cmd") entry.cmd = value;
            if (key == "cwd") entry.cwd = value;
            if (key == "io") entry.io = value;
            if (key == "dropFileType") entry.dropFileType = value;
            if (key == "encoding") entry.encoding = value;
            if (key == "args") entry.args = HjsonStrings(value);
        }
    }
    return entries;
}

LaunchEntry GuideEntry(const std::string& io) {
    for (const LaunchEntry& entry : GuideEntries())
        if (entry.io == io) return entry;
    ADD_FAILURE() << "the sysop guide has no ENiGMA menu entry with io: " << io;
    return {};
}

// What the BBS gives every entry, wherever the guide puts the door: the
// module's drop file, the door program, and the folder the guide sets up.
void ExpectAnEntryTheBbsCanRun(const LaunchEntry& entry) {
    EXPECT_EQ(entry.dropFileType, "DOOR32");
    EXPECT_EQ(entry.cmd, "/usr/bin/bulletin");
    EXPECT_NE(GuideText().find("mkdir -p " + entry.cwd + "\n"), std::string::npos)
        << "the entry starts the door in " << entry.cwd << ", a folder the guide does not set up";
}

// The entry's args with the placeholders filled in as the BBS does; one it
// does not know stays as it is, and fails the test.
std::vector<std::string> BbsArgs(const LaunchEntry& entry, const std::map<std::string, std::string>& values) {
    std::vector<std::string> args;
    for (std::string arg : entry.args) {
        for (const auto& [name, value] : values)
            for (size_t at; (at = arg.find("{" + name + "}")) != std::string::npos;)
                arg.replace(at, name.size() + 2, value);
        EXPECT_EQ(arg.find('{'), std::string::npos) << "a placeholder the BBS does not fill: " << arg;
        args.push_back(arg);
    }
    return args;
}

// The door's folder as the guide sets it up (a copy of the sample) and the
// BBS's node folder with the DOOR32.SYS it writes for this caller.
struct BbsNode {
    Installation site;
    std::string nodeDir = MakeTempDir();
    std::string dropPath = nodeDir + "/DOOR32.SYS";

    BbsNode() {
        std::vector<std::string> lines;
        std::istringstream sample(site.Read("DOOR32.SYS"));
        for (std::string line; std::getline(sample, line);) lines.push_back(line.substr(0, line.find('\r')));
        lines.at(0) = "2";   // telnet
        lines.at(1) = "-1";  // no descriptor passed
        lines.at(5) = kCaller;
        lines.at(10) = kNode;
        WriteWholeFile(dropPath, DosLines(lines));
    }
    ~BbsNode() { std::filesystem::remove_all(nodeDir); }
    // A line of door4.cfg (1-based), the file's own line ends kept.
    void SetConfigLine(size_t number, const std::string& value) {
        std::string config = site.Read("door4.cfg"), rebuilt;
        std::istringstream lines(config);
        size_t n = 0;
        for (std::string line; std::getline(lines, line);) rebuilt += (++n == number ? value : line) + "\n";
        site.Write("door4.cfg", rebuilt);
    }
    std::vector<LogRecord> Records() { return LogRecords(site.Read("error.log")); }
};

// The pty the BBS starts the door on, 80 x 25, with the kernel's cooked
// settings: the door has to make the caller's line raw itself.
struct BbsPty {
    int master = -1, slave = -1;
    BbsPty() {
        winsize size{};
        size.ws_row = 25;
        size.ws_col = 80;
        if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) throw std::runtime_error("openpty");
        fcntl(master, F_SETFD, FD_CLOEXEC);
        fcntl(slave, F_SETFD, FD_CLOEXEC);
        fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    }
    ~BbsPty() {
        if (master >= 0) close(master);
        CloseSlave();
    }
    void CloseSlave() {
        if (slave >= 0) close(slave);
        slave = -1;
    }
};

Child Launch(const LaunchEntry& entry, const BbsNode& node, BbsPty& pty, const std::string& port = "") {
    std::map<std::string, std::string> values = {{"dropFilePath", node.dropPath}, {"node", kNode}};
    if (!port.empty()) values["srvPort"] = port;
    SpawnOptions options;
    options.argv = {BulletinBinary()};
    for (const std::string& arg : BbsArgs(entry, values)) options.argv.push_back(arg);
    options.cwd = node.site.dir;
    options.env = {"TERM=xterm-256color", "DOOR_COM1", "DOOR_CHARSET", "DOOR_HEADLESS"};
    options.stdinFd = options.stdoutFd = options.stderrFd = options.controllingTty = pty.slave;
    Child child = Spawn(options);
    pty.CloseSlave();  // as the BBS does: the door holds the only copy
    return child;
}

// Keys from the caller once the door waits for them (it drops keys typed
// before its prompt).
void SendWhenResting(const Child& child, int fd, const std::string& keys) {
    EXPECT_TRUE(WaitUntilResting(child.pid)) << "the door never waited for a key";
    ASSERT_EQ(write(fd, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
}

// A door a failed check left running is killed at the end of the test.
struct DoorGuard {
    Child& child;
    ~DoorGuard() {
        if (child.pid > 0) WaitChild(child, 0);
    }
};

// A door that ends by itself is reaped with its status; -1 when it did not.
int EndsWithin(Child& child, int ms) {
    int code = WaitChild(child, ms);
    child.pid = -1;
    return code;
}

// What a headless door must not write where the BBS throws it away, nor a
// door on standard output to its caller: the operator's status rows and
// cursor addressing.
void ExpectNoOperatorScreen(const std::string& bytes, const std::string& where) {
    EXPECT_EQ(bytes.find("Minutes Left"), std::string::npos) << "the status rows on " << where;
    EXPECT_FALSE(std::regex_search(bytes, std::regex("\x1b\\[[0-9]+;[0-9]+H")))
        << "cursor addressing on " << where;
}

TEST(BbsLaunchTest, StdioEntryRunsTheCallersSessionOnThePty) {
    LaunchEntry entry = GuideEntry("stdio");
    ASSERT_FALSE(entry.args.empty());
    ExpectAnEntryTheBbsCanRun(entry);
    BbsNode node;
    BbsPty pty;
    Child child = Launch(entry, node, pty);
    DoorGuard guard{child};

    std::string seen;
    ASSERT_TRUE(ReadUntil(pty.master, seen, "for More", 5000)) << seen;
    SendWhenResting(child, pty.master, "\r");  // Enter as a terminal sends it
    ASSERT_TRUE(ReadUntil(pty.master, seen, "Press a key", 5000)) << seen;
    SendWhenResting(child, pty.master, "x");
    EXPECT_EQ(EndsWithin(child, 5000), 0) << seen;
    ReadUntil(pty.master, seen, "\x01 not sent", 200);

    EXPECT_NE(seen.find("Captain Moray"), std::string::npos) << "the bulletin's second page never came";
    if (entry.encoding.empty() || entry.encoding == "cp437") {
        // The BBS converts from CP437: the door's box lines must come as PC bytes.
        EXPECT_NE(seen.find('\xcd'), std::string::npos) << "no PC bytes for a BBS that converts from CP437";
        EXPECT_EQ(seen.find("\xe2\x95\x90"), std::string::npos) << "UTF-8 for a BBS that converts from CP437";
    }
    ExpectNoOperatorScreen(seen, "the caller's line");
    EXPECT_TRUE(node.Records().empty()) << node.site.Read("error.log");
}

struct HangUpCase {
    const char* name;
    std::string paging, delay;
    int lines;            // of the bulletin
    bool longBulletin;    // one far longer than the pty holds, left unread
    std::string waitFor;  // what the caller has seen when the BBS sends SIGHUP
};

// How much a pty holds unread, so the long bulletin is sure not to fit.
size_t PtyCapacity() {
    BbsPty probe;
    fcntl(probe.slave, F_SETFL, fcntl(probe.slave, F_GETFL) | O_NONBLOCK);
    size_t capacity = 0;
    while (write(probe.slave, "x", 1) == 1) ++capacity;
    return capacity;
}

void RunHangUp(const LaunchEntry& entry, const HangUpCase& c) {
    SCOPED_TRACE(c.name);
    BbsNode node;
    node.SetConfigLine(10, c.paging);
    node.SetConfigLine(11, c.delay);
    const std::string bulletin = NumberedBulletin(c.lines);
    if (c.longBulletin && PtyCapacity() + 8192 >= bulletin.size())
        GTEST_SKIP() << "a pty here holds the whole bulletin, so the door cannot be caught in its middle";
    node.site.Write("bulletin.ans", bulletin);
    BbsPty pty;
    Child child = Launch(entry, node, pty);
    DoorGuard guard{child};
    std::string seen;
    ASSERT_TRUE(ReadUntil(pty.master, seen, c.waitFor, 5000)) << seen;
    if (c.longBulletin) {
        usleep(200 * 1000);  // the door fills the pty and waits for room
    } else {
        EXPECT_TRUE(WaitUntilResting(child.pid)) << "the door never rested";
    }
    kill(child.pid, SIGHUP);
    int64_t sentAt = NowMs();
    EXPECT_EQ(EndsWithin(child, 10000), 0) << "after SIGHUP; seen: " << seen.substr(0, 200);
    EXPECT_LT(NowMs() - sentAt, kDoorEndMs) << "the door did not end promptly";
    std::vector<LogRecord> records = node.Records();
    ASSERT_EQ(records.size(), 1u) << node.site.Read("error.log");
    EXPECT_EQ(records[0].error, "no carrier");
    EXPECT_EQ(records[0].user, kCaller) << "the caller of the BBS's drop file, named by --dropfile";
}

// ENiGMA½ ends the door of a caller who hangs up with SIGHUP, wherever the
// door is.
TEST(BbsLaunchTest, StdioEntryEndsAtSighupAtThePromptAndMidBulletin) {
    LaunchEntry entry = GuideEntry("stdio");
    ASSERT_FALSE(entry.args.empty());
    const std::vector<HangUpCase> cases = {
        {"at the more-prompt", "Y", "0", 30, false, "for More"},
        {"in the middle of the bulletin", "N", "0", 60000 / 62, true, "Line 0020 "},
    };
    for (const HangUpCase& c : cases) RunHangUp(entry, c);
}

TEST(BbsLaunchTest, StdioEntryEndsAtSighupInTheWaitAfterTheBulletin) {
    LaunchEntry entry = GuideEntry("stdio");
    ASSERT_FALSE(entry.args.empty());
    RunHangUp(entry,
              {"in the wait after the bulletin", "N", "20", 10, false, "Line 0010 " + std::string(50, '.')});
}

// The BBS's side of `io: socket`: a listener on a loopback port chosen by the
// kernel, and the one connection the door makes to it.
struct BbsListener {
    int listener = -1, caller = -1;
    std::string port;
    BbsListener() {
        listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            listen(listener, 1) != 0 ||
            getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            throw std::runtime_error("cannot listen on the loopback");
        port = std::to_string(ntohs(address.sin_port));
    }
    ~BbsListener() {
        if (caller >= 0) close(caller);
        close(listener);
    }
    bool Accept(int timeoutMs) {
        pollfd p{listener, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) != 1) return false;
        caller = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        return caller >= 0;
    }
    // Reads until the door closes the connection; false on a reset or time-out.
    bool ReadToTheEnd(std::string& seen, std::string& how, int timeoutMs) {
        for (int64_t until = NowMs() + timeoutMs; NowMs() < until;) {
            pollfd p{caller, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            char chunk[4096];
            ssize_t n = read(caller, chunk, sizeof chunk);
            if (n > 0) seen.append(chunk, static_cast<size_t>(n));
            if (n == 0) return true;
            if (n < 0 && errno != EAGAIN && errno != EINTR) {
                how = strerror(errno);
                return false;
            }
        }
        how = "still open";
        return false;
    }
};

// Everything the door writes to its pty, read and kept as the BBS throws it away.
struct PtyDrain {
    BbsPty& pty;
    std::atomic<bool> stop{false};
    std::string bytes;
    std::thread reader{[this] {
        char chunk[4096];
        while (!stop) {
            pollfd p{pty.master, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0) continue;
            ssize_t n = read(pty.master, chunk, sizeof chunk);
            if (n > 0) bytes.append(chunk, static_cast<size_t>(n));
            if (n < 0 && errno == EIO) return;  // the door and its pty are gone
        }
    }};
    explicit PtyDrain(BbsPty& p) : pty(p) {}
    std::string Stop() {
        stop = true;
        reader.join();
        return bytes;
    }
    ~PtyDrain() {
        if (reader.joinable()) Stop();
    }
};

// A bulletin of a page and more whose first line holds bytes a telnet or
// charset layer would change: ESC, PC box lines and byte 255.
const std::string kRawLine = "\x1b[1;33m\xc9\xcd\xbb raw \xff bytes \xb0\xb1\xb2\x1b[0m\r\n";

TEST(BbsLaunchTest, SocketEntryTalksRawBytesOverTheConnection) {
    LaunchEntry entry = GuideEntry("socket");
    ASSERT_FALSE(entry.args.empty());
    ExpectAnEntryTheBbsCanRun(entry);
    BbsNode node;
    node.site.Write("bulletin.ans", kRawLine + NumberedBulletin(30));
    BbsListener bbs;
    BbsPty pty;
    PtyDrain drain(pty);
    Child child = Launch(entry, node, pty, bbs.port);
    DoorGuard guard{child};
    if (!bbs.Accept(5000))
        FAIL() << "the door never connected to port " << bbs.port << "; on its pty: " << drain.Stop();

    std::string seen;
    ASSERT_TRUE(ReadUntil(bbs.caller, seen, "for More", 5000)) << seen;
    EXPECT_NE(seen.find(kRawLine), std::string::npos) << "the bulletin's bytes changed on the way";
    // A key byte 255 first: a raw line takes it as a key the prompt ignores,
    // and Enter then answers.
    SendWhenResting(child, bbs.caller, "\xff\r");
    ASSERT_TRUE(ReadUntil(bbs.caller, seen, "Press a key", 5000)) << seen;
    EXPECT_NE(seen.find("Line 0030 "), std::string::npos);
    SendWhenResting(child, bbs.caller, "x");
    std::string how;
    EXPECT_TRUE(bbs.ReadToTheEnd(seen, how, 5000)) << "the door's end of the connection: " << how;
    EXPECT_EQ(EndsWithin(child, 5000), 0);
    EXPECT_TRUE(node.Records().empty()) << node.site.Read("error.log");
    std::string onPty = drain.Stop();
    ExpectNoOperatorScreen(onPty, "the pty whose output the BBS throws away");
}

TEST(BbsLaunchTest, SocketEntryEndsWhenTheBbsClosesTheConnection) {
    LaunchEntry entry = GuideEntry("socket");
    ASSERT_FALSE(entry.args.empty());
    BbsNode node;
    BbsListener bbs;
    BbsPty pty;
    PtyDrain drain(pty);
    Child child = Launch(entry, node, pty, bbs.port);
    DoorGuard guard{child};
    if (!bbs.Accept(5000))
        FAIL() << "the door never connected to port " << bbs.port << "; on its pty: " << drain.Stop();
    std::string seen;
    ASSERT_TRUE(ReadUntil(bbs.caller, seen, "for More", 5000)) << seen;
    EXPECT_TRUE(WaitUntilResting(child.pid));
    close(bbs.caller);
    bbs.caller = -1;
    int64_t closedAt = NowMs();
    EXPECT_EQ(EndsWithin(child, 10000), 0);
    EXPECT_LT(NowMs() - closedAt, kDoorEndMs) << "the door did not notice the closed connection promptly";
    std::vector<LogRecord> records = node.Records();
    ASSERT_EQ(records.size(), 1u) << node.site.Read("error.log");
    EXPECT_EQ(records[0].error, "no carrier");
    EXPECT_EQ(records[0].user, kCaller);
    ExpectNoOperatorScreen(drain.Stop(), "the pty whose output the BBS throws away");
}

}  // namespace
