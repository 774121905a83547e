// What the operator's console trusts, tried the way a hostile local user
// would: listeners of a second user (made for the test) that never answer,
// that pose as a root door or speak another version; files that are not
// sockets; a viewer whose terminal goes away; a door whose own terminal goes
// away before a viewer comes. Everything runs as real processes: the
// bulletin door, doorconsole on a pty, the other user's listeners.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "platform/console/console_wire.h"
#include "platform/posix/console/console_server.h"
#include "tests/support/drop_text.h"
#include "tests/support/files_text.h"
#include "tests/support/pty_process.h"
#include "tests/support/timing.h"

namespace {

constexpr int kWaitMs = 10000;
const std::string kCallerPrompt = "Press a key";

std::string DoorConsoleBinary() { return ForAnyUser(BuildDir() + "/doorconsole"); }

// How many rows of a listing show that process, run by that user.
int RowsOf(const std::string& listing, long pid, const std::string& user) {
    std::regex row("(^|\n)[^\n]* " + std::to_string(pid) + " +" + user + "(?=\n)");
    return static_cast<int>(
        std::distance(std::sregex_iterator(listing.begin(), listing.end(), row), std::sregex_iterator()));
}

// A second local user, made for these tests and removed after them.
struct OtherUser {
    std::string name;
    uid_t uid = 0;
    gid_t gid = 0;
};
OtherUser Other;

class ConsoleTrustEnvironment : public ::testing::Environment {
   public:
    void SetUp() override {
        if (geteuid() != 0) return;
        Other.name = "dkct" + std::to_string(getpid());
        Shell("useradd -M -N -g nogroup -s /usr/sbin/nologin " + Other.name + " 2>&1");
        if (passwd* user = getpwnam(Other.name.c_str())) {
            Other.uid = user->pw_uid;
            Other.gid = user->pw_gid;
        }
    }
    void TearDown() override {
        if (Other.uid == 0) return;
        std::filesystem::remove_all("/tmp/doorkit-" + std::to_string(Other.uid));
        Shell("userdel " + Other.name + " 2>&1");
    }
};
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new ConsoleTrustEnvironment);

// A listener of the other user's. names: socket names in dir, or absolute
// paths; "SELF" in one stands for PID.sock of the listener's own process id.
enum class Listener { Silent, Answers, FirstRelease };
struct FakeDoorOptions {
    std::string dir;
    std::vector<std::string> names;
    Listener kind = Listener::Answers;
    long claim = 0;  // the process id its description claims; 0: its own
    uint16_t version = kConsoleWireVersion;
};
struct FakeDoor {
    pid_t pid = -1;
    int control = -1;  // closed: the listener reports and ends
    int report = -1;
};

[[noreturn]] void RunFakeDoor(const FakeDoorOptions& o, int control, int report) {
    if (setgid(Other.gid) != 0 || setuid(Other.uid) != 0) _exit(3);
    mkdir(o.dir.c_str(), 0700);
    std::vector<pollfd> fds{{control, POLLIN, 0}};
    for (std::string name : o.names) {
        if (size_t self = name.find("SELF"); self != std::string::npos)
            name.replace(self, 4, std::to_string(getpid()) + ".sock");
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::string path = name[0] == '/' ? name : o.dir + "/" + name;
        std::strcpy(address.sun_path, path.c_str());
        if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 16) != 0)
            _exit(4);
        if (o.kind != Listener::Silent) fds.push_back({fd, POLLIN, 0});
    }
    size_t listeners = fds.size();
    (void)!write(report, "r", 1);
    ConsoleDescribeSession({"3", "(38400)", "Jane Caller", "Sample Door", 44, 14 * 3600});
    std::string hello = ConsoleWireHelloMessage();
    hello[3 + kConsoleWireMagicBytes] = static_cast<char>(o.version >> 8);
    hello[3 + kConsoleWireMagicBytes + 1] = static_cast<char>(o.version & 0xFF);
    std::vector<ConsoleWireDecoder> decoders(64);
    int attaches = 0, keys = 0;
    for (int64_t until = NowMs() + 60000; NowMs() < until;) {
        poll(fds.data(), fds.size(), 100);
        if (fds[0].revents != 0) break;
        for (size_t i = 1; i < fds.size(); ++i) {
            if (fds[i].revents == 0) continue;
            if (i < listeners) {
                int peer = accept(fds[i].fd, nullptr, nullptr);
                if (peer >= 0 && fds.size() - listeners < decoders.size()) fds.push_back({peer, POLLIN, 0});
                continue;
            }
            uint8_t bytes[4096];
            ssize_t n = recv(fds[i].fd, bytes, sizeof bytes, MSG_DONTWAIT);
            if (n <= 0) {
                fds[i].events = 0;
                continue;
            }
            if (o.kind == Listener::FirstRelease) {
                // It read one byte, 'L' or 'A', and hung up on anything else.
                close(fds[i].fd);
                fds[i].fd = -1;
                continue;
            }
            ConsoleWireDecoder& decoder = decoders[i - listeners];
            for (ssize_t b = 0; b < n; ++b) {
                ConsoleWireAction action = ConsoleWireStep(decoder, bytes[b]);
                if (action == ConsoleWireAction::Key) ++keys;
                if (action != ConsoleWireAction::Hello) continue;
                std::string answer = hello;
                if (ConsoleWireHelloOf(decoder).want == kConsoleHelloAttach) {
                    ++attaches;
                    ConsoleModelRecord screen{}, shown{};
                    answer += ConsoleWireFrame(screen, shown, true);
                } else {
                    answer += ConsoleInfoMessage(o.claim != 0 ? o.claim : getpid());
                }
                (void)!send(fds[i].fd, answer.data(), answer.size(), MSG_NOSIGNAL);
            }
        }
    }
    std::string result = "attaches " + std::to_string(attaches) + " keys " + std::to_string(keys);
    (void)!write(report, result.data(), result.size());
    _exit(0);
}

FakeDoor StartFakeDoor(const FakeDoorOptions& options) {
    int control[2], report[2];
    FakeDoor fake;
    if (pipe(control) != 0 || pipe(report) != 0) return fake;
    fake.pid = fork();
    if (fake.pid == 0) {
        // Nothing of the test's: not the other listeners' control pipes,
        // whose ends must close when the test lets go of them.
        for (int fd = 3; fd < 1024; ++fd)
            if (fd != control[0] && fd != report[1]) close(fd);
        RunFakeDoor(options, control[0], report[1]);
    }
    close(control[0]);
    close(report[1]);
    fake.control = control[1];
    fake.report = report[0];
    char ready = 0;
    EXPECT_EQ(read(fake.report, &ready, 1), 1) << "the other user's listener did not start";
    return fake;
}

// What the listener was sent: "attaches N keys N".
std::string StopFakeDoor(FakeDoor& fake) {
    if (fake.pid <= 0) return "";
    close(fake.control);
    std::string result = ReadQuiet(fake.report, 2000, 5000);
    close(fake.report);
    waitpid(fake.pid, nullptr, 0);
    fake.pid = -1;
    return result;
}

class ConsoleTrustE2eTest : public ::testing::Test {
   protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "needs root to make a second user";
        ASSERT_NE(Other.uid, 0u) << "useradd failed";
        site_ = MakeTempDir();
        chmod(site_.c_str(), 0755);
        std::filesystem::copy(ExamplesDir() + "/bulletin", site_, std::filesystem::copy_options::recursive);
        std::filesystem::remove(site_ + "/error.log");
        WriteWholeFile(site_ + "/CALLER.DRP", Layout1DropText({.minutes = "45"}));
        WriteWholeFile(site_ + "/e2e.cfg",
                       "CALLER.DRP\n1\n3\n4\n38400\n5\n60\nBULLETIN.ANS\nBULLETIN.TXT\nN\n0\n");
        otherDir_ = "/tmp/doorkit-" + std::to_string(Other.uid);
        std::filesystem::remove_all(otherDir_);
        caller_ = OpenRawPty();
    }
    void TearDown() override {
        if (door_.pid > 0) WaitChild(door_, 1);
        ClosePty(caller_);
        if (!site_.empty()) std::filesystem::remove_all(site_);
        std::filesystem::remove_all(otherDir_);
    }
    // Root's own door with its caller on standard input and output, its
    // console in the named directory or, without one, where doors put it.
    void StartDoor(const std::string& consoleDir) {
        SpawnOptions options;
        options.argv = {BulletinBinary(), "e2e.cfg"};
        options.env = {"DOOR_COM1=stdio", "TERM=xterm-256color", "XDG_RUNTIME_DIR"};
        options.env.push_back(consoleDir.empty() ? "DOOR_CONSOLE_DIR" : "DOOR_CONSOLE_DIR=" + consoleDir);
        options.cwd = site_;
        options.stdinFd = options.stdoutFd = caller_.slave;
        door_ = Spawn(options);
        std::string received;
        ASSERT_TRUE(ReadUntil(caller_.master, received, kCallerPrompt, kWaitMs)) << ChildStderr(door_);
    }
    int DoorExit() {
        int code = WaitChild(door_, kWaitMs);
        door_.pid = -1;
        return code;
    }
    // doorconsole's listing and notes, with the time it took.
    std::string List(const std::string& consoleDir, int64_t* tookMs = nullptr) {
        std::string env = "env -u XDG_RUNTIME_DIR " +
                          (consoleDir.empty() ? "-u DOOR_CONSOLE_DIR" : "DOOR_CONSOLE_DIR=" + consoleDir);
        int64_t start = NowMs();
        std::string out = Shell(env + " " + DoorConsoleBinary() + " 2>&1");
        if (tookMs != nullptr) *tookMs = NowMs() - start;
        return out;
    }
    // doorconsole attaching on a terminal of its own.
    Child Viewer(const std::string& word, const std::string& consoleDir, PtyPair& terminal,
                 bool ignoreHangUp = false) {
        terminal = OpenRawPty(25, 80);
        SpawnOptions options;
        std::string command = DoorConsoleBinary() + " " + word;
        options.argv = {"/bin/sh", "-c", (ignoreHangUp ? "trap '' HUP; exec " : "exec ") + command};
        options.env = {"TERM=xterm", "XDG_RUNTIME_DIR"};
        options.env.push_back(consoleDir.empty() ? "DOOR_CONSOLE_DIR" : "DOOR_CONSOLE_DIR=" + consoleDir);
        options.stdinFd = options.stdoutFd = options.stderrFd = options.controllingTty = terminal.slave;
        Child viewer = Spawn(options);
        close(terminal.slave);
        terminal.slave = -1;
        return viewer;
    }
    std::string ConsoleDir() {
        std::string dir = site_ + "/console";
        mkdir(dir.c_str(), 0700);
        return dir;
    }

    std::string site_, otherDir_;
    PtyPair caller_;
    Child door_;
};

// Ten listeners of another user that never answer hold up neither root's
// listing nor an attach, which lists first: they are asked all at once.
TEST_F(ConsoleTrustE2eTest, SilentSocketsOfAnotherUserDoNotHoldUpTheListing) {
    std::vector<FakeDoor> silent;
    for (int i = 0; i < 10; ++i)
        silent.push_back(StartFakeDoor({.dir = otherDir_, .names = {"SELF"}, .kind = Listener::Silent}));
    int64_t took = 0;
    std::string listing = List(otherDir_, &took);
    EXPECT_LT(took, 3000) << listing;
    EXPECT_NE(listing.find("(not answering)"), std::string::npos) << listing;
    for (const FakeDoor& fake : silent) {
        EXPECT_EQ(RowsOf(listing, fake.pid, Other.name), 1) << "each shown as not answering, with its user:\n"
                                                            << listing;
    }
    PtyPair terminal;
    int64_t start = NowMs();
    Child viewer = Viewer("7", otherDir_, terminal);
    EXPECT_EQ(WaitChild(viewer, kWaitMs), 1);
    EXPECT_LT(NowMs() - start, 3000) << "the attach's listing waited on each socket in turn";
    ClosePty(terminal);
    for (FakeDoor& fake : silent) StopFakeDoor(fake);
}

// Another user's sockets posing as root's door, by the socket's name or by
// what the description claims, are not listed, and root's keys go to the
// real door only.
TEST_F(ConsoleTrustE2eTest, AnotherUserCannotPoseAsADoor) {
    StartDoor("");
    std::string real = std::to_string(door_.pid);
    FakeDoor byName = StartFakeDoor({.dir = otherDir_, .names = {real + ".sock"}, .claim = door_.pid});
    FakeDoor byClaim = StartFakeDoor({.dir = otherDir_, .names = {"SELF"}, .claim = door_.pid});

    std::string listing = List("");
    EXPECT_NE(listing.find(otherDir_ + "/" + real + ".sock not used: answered by process " +
                           std::to_string(byName.pid) + " of user " + std::to_string(Other.uid)),
              std::string::npos)
        << listing;
    EXPECT_NE(listing.find(otherDir_ + "/" + std::to_string(byClaim.pid) +
                           ".sock not used: it claims process " + real),
              std::string::npos)
        << listing;
    EXPECT_EQ(RowsOf(listing, door_.pid, "root"), 1) << "one row for the real door, root's:\n" << listing;
    EXPECT_EQ(RowsOf(listing, door_.pid, Other.name), 0) << listing;

    PtyPair terminal;
    Child viewer = Viewer(real, "", terminal);
    std::string shown;
    EXPECT_TRUE(ReadUntil(terminal.master, shown, "Press", kWaitMs)) << shown;
    ASSERT_EQ(write(terminal.master, "x", 1), 1);
    EXPECT_EQ(DoorExit(), 0) << "the key reached the real door";
    EXPECT_EQ(WaitChild(viewer, kWaitMs), 0);
    ClosePty(terminal);
    EXPECT_EQ(StopFakeDoor(byName), "attaches 0 keys 0");
    EXPECT_EQ(StopFakeDoor(byClaim), "attaches 0 keys 0");
}

// One process behind sockets in two of its user's directories: either could
// be posing as the other, so neither is listed.
TEST_F(ConsoleTrustE2eTest, TwoSocketsClaimingOneProcessAreBothLeftOut) {
    std::string runUser = "/run/user/" + std::to_string(Other.uid);
    bool madeRunUser = mkdir("/run/user", 0755) == 0;
    ASSERT_EQ(mkdir(runUser.c_str(), 0700), 0);
    ASSERT_EQ(chown(runUser.c_str(), Other.uid, Other.gid), 0);
    ASSERT_EQ(mkdir((runUser + "/doorkit").c_str(), 0700), 0);
    ASSERT_EQ(chown((runUser + "/doorkit").c_str(), Other.uid, Other.gid), 0);
    FakeDoor twice = StartFakeDoor({.dir = otherDir_, .names = {"SELF", runUser + "/doorkit/SELF"}});
    std::string listing = List("");
    std::string pid = std::to_string(twice.pid);
    EXPECT_EQ(RowsOf(listing, twice.pid, Other.name), 0) << listing;
    for (const std::string& dir : {otherDir_, runUser + "/doorkit"}) {
        EXPECT_NE(
            listing.find(dir + "/" + pid + ".sock not used: another socket claims process " + pid + " too"),
            std::string::npos)
            << listing;
    }
    EXPECT_EQ(StopFakeDoor(twice), "attaches 0 keys 0");
    std::filesystem::remove_all(runUser);
    if (madeRunUser) rmdir("/run/user");
}

// Only a stale socket of the user running doorconsole is removed; files
// that are not sockets, and anything of another user's, stay.
TEST_F(ConsoleTrustE2eTest, OnlyItsOwnStaleSocketsAreRemoved) {
    pid_t dead = fork();
    if (dead == 0) _exit(0);
    waitpid(dead, nullptr, 0);
    std::string name = std::to_string(dead) + ".sock";
    // A socket nobody listens on: bound, then its listener gone.
    auto StaleSocket = [](const std::string& path, uid_t owner) {
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, path.c_str());
        EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        close(fd);
        EXPECT_EQ(lchown(path.c_str(), owner, static_cast<gid_t>(-1)), 0);
    };
    auto PlainFile = [](const std::string& path, uid_t owner) {
        WriteWholeFile(path, "precious");
        EXPECT_EQ(chown(path.c_str(), owner, static_cast<gid_t>(-1)), 0);
    };
    std::string own = ConsoleDir();
    mkdir(otherDir_.c_str(), 0700);
    ASSERT_EQ(chown(otherDir_.c_str(), Other.uid, Other.gid), 0);
    struct Case {
        const char* name;
        std::string dir;
        uid_t owner;
        bool socket;
        bool removed;
    } cases[] = {
        {"root's stale socket", own, 0, true, true},
        {"root's file named like a socket", own, 0, false, false},
        {"the other user's stale socket", otherDir_, Other.uid, true, false},
        {"the other user's file named like a socket", otherDir_, Other.uid, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = c.dir + "/" + name;
        std::filesystem::remove(path);
        if (c.socket)
            StaleSocket(path, c.owner);
        else
            PlainFile(path, c.owner);
        std::string listing = List(c.dir);
        EXPECT_EQ(std::filesystem::exists(std::filesystem::symlink_status(path)), !c.removed) << listing;
        if (!c.socket) {
            EXPECT_EQ(ReadWholeFile(path), "precious");
            EXPECT_NE(listing.find(path + " not used: not a socket"), std::string::npos) << listing;
        }
        EXPECT_NE(listing.find("no doors are running"), std::string::npos) << listing;
    }
}

// Another user who makes the door user's /tmp/doorkit-UID first (a
// directory of their own, a file, a link) does not keep the door from
// serving: its console goes to a private folder in the door's folder, the
// door says so, and doorconsole finds it there, as that user and as root.
TEST_F(ConsoleTrustE2eTest, ASquattedFolderInTmpMovesTheConsoleAndDoorconsoleFindsIt) {
    const std::string uid = std::to_string(Other.uid);
    const std::string asOther =
        "setpriv --reuid=" + uid + " --regid=" + std::to_string(Other.gid) + " --clear-groups ";
    std::filesystem::remove(otherDir_);
    std::string elsewhere = ConsoleDir();
    ASSERT_EQ(chown(elsewhere.c_str(), Other.uid, Other.gid), 0);
    struct Case {
        const char* name;
        std::function<void()> squat;
        std::string why;
    } cases[] = {
        {"a directory of root's", [&] { mkdir(otherDir_.c_str(), 0700); }, "belongs to user 0, not " + uid},
        {"a file", [&] { WriteWholeFile(otherDir_, "mine"); }, "is not a directory"},
        {"a link to a folder of the door user's",
         [&] { ASSERT_EQ(symlink(elsewhere.c_str(), otherDir_.c_str()), 0); }, "is a symbolic link"},
    };
    Shell("chown -R " + uid + " " + site_);
    const std::string viewer = CopyForAnotherUser(DoorConsoleBinary(), site_);
    const std::string moved = site_ + "/.doorkit-console-" + uid;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(otherDir_);
        std::filesystem::remove_all(moved);
        c.squat();
        SpawnOptions options;
        options.argv = {"/usr/bin/setpriv", "--reuid=" + uid, "--regid=" + std::to_string(Other.gid),
                        "--clear-groups",   BulletinBinary(), "e2e.cfg"};
        options.env = {"DOOR_COM1=stdio", "TERM=xterm-256color", "XDG_RUNTIME_DIR", "DOOR_CONSOLE_DIR"};
        options.cwd = site_;
        options.stdinFd = options.stdoutFd = caller_.slave;
        door_ = Spawn(options);
        std::string received;
        ASSERT_TRUE(ReadUntil(caller_.master, received, kCallerPrompt, kWaitMs)) << ChildStderr(door_);
        std::string said = ChildStderr(door_);
        EXPECT_NE(said.find("operator console in " + moved + ": " + otherDir_ + " " + c.why),
                  std::string::npos)
            << said;

        std::string theirs =
            Shell(asOther + "env -u XDG_RUNTIME_DIR -u DOOR_CONSOLE_DIR " + viewer + " 2>&1");
        EXPECT_EQ(RowsOf(theirs, door_.pid, Other.name), 1) << "as the door's user:\n" << theirs;
        std::string roots = List("");
        EXPECT_EQ(RowsOf(roots, door_.pid, Other.name), 1) << "as root:\n" << roots;

        const std::string socket = moved + "/" + std::to_string(door_.pid) + ".sock";
        EXPECT_TRUE(std::filesystem::exists(socket));
        ASSERT_EQ(write(caller_.master, "x", 1), 1);
        EXPECT_EQ(DoorExit(), 0);
        EXPECT_FALSE(std::filesystem::exists(socket)) << "the door removes its socket";
    }
    std::filesystem::remove_all(otherDir_);
}

// A door of another version is named with both versions, in the listing and
// on attaching, and nothing is drawn; one of the first release, which hangs
// up on a hello, is named as possibly that.
TEST_F(ConsoleTrustE2eTest, ADoorOfAnotherVersionIsToldApart) {
    std::string dir = ConsoleDir();
    ASSERT_EQ(chown(dir.c_str(), Other.uid, Other.gid), 0);
    struct Case {
        const char* name;
        FakeDoorOptions options;
        std::string note;
    } cases[] = {
        {"a newer door",
         {.dir = dir, .names = {"SELF"}, .version = kConsoleWireVersion + 1},
         "the door speaks console version " + std::to_string(kConsoleWireVersion + 1) +
             ", this doorconsole version " + std::to_string(kConsoleWireVersion)},
        {"a door of the first release",
         {.dir = dir, .names = {"SELF"}, .kind = Listener::FirstRelease},
         "the door hung up without saying which version of the console it speaks"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDoor fake = StartFakeDoor(c.options);
        std::string listing = List(dir);
        EXPECT_NE(listing.find(c.note), std::string::npos) << listing;
        EXPECT_NE(listing.find("no doors are running"), std::string::npos) << listing;
        PtyPair terminal;
        Child viewer = Viewer(std::to_string(fake.pid), dir, terminal);
        std::string shown;
        EXPECT_TRUE(ReadUntil(terminal.master, shown, "no door is running", kWaitMs)) << shown;
        EXPECT_NE(shown.find(c.note), std::string::npos) << shown;
        EXPECT_EQ(WaitChild(viewer, kWaitMs), 1);
        ClosePty(terminal);
        EXPECT_EQ(StopFakeDoor(fake), "attaches 0 keys 0");
    }
}

// A viewer whose terminal goes away ends, whether the hang-up signal ends it
// or is ignored, and never spins meanwhile; the door goes on.
TEST_F(ConsoleTrustE2eTest, AViewerWhoseTerminalHangsUpEnds) {
    std::string dir = ConsoleDir();
    StartDoor(dir);
    for (bool ignored : {false, true}) {
        SCOPED_TRACE(ignored ? "SIGHUP ignored" : "SIGHUP as it comes");
        PtyPair terminal;
        Child viewer = Viewer(std::to_string(door_.pid), dir, terminal, ignored);
        std::string shown;
        ASSERT_TRUE(ReadUntil(terminal.master, shown, "Press", kWaitMs)) << shown;
        int64_t cpuBefore = ProcessCpuMs(viewer.pid);
        ClosePty(terminal);
        usleep(1000000);
        int64_t cpuAfter = ProcessCpuMs(viewer.pid);
        if (cpuAfter >= 0) {
            EXPECT_LT(cpuAfter - cpuBefore, 300) << "the viewer spun after its terminal hung up";
        }
        int code = WaitChild(viewer, 3000);
        EXPECT_NE(code, -1) << "the viewer is still running";
        EXPECT_EQ(waitpid(door_.pid, nullptr, WNOHANG), 0) << "the door ended with the viewer";
    }
    ASSERT_EQ(write(caller_.master, " ", 1), 1);
    EXPECT_EQ(DoorExit(), 0);
}

// A door whose operator typed on its own terminal, and which then loses that
// terminal while it writes, serves its console; the first key a viewer types
// is the door's, not thrown away with what the terminal gave.
TEST_F(ConsoleTrustE2eTest, AfterTheDoorsTerminalWentAwayTheViewersFirstKeyCounts) {
    std::string dir = ConsoleDir();
    PtyPair line = OpenRawPty();
    PtyPair screen = OpenRawPty(25, 80);
    SpawnOptions options;
    options.argv = {ProbeBinary("viewer_keys_probe")};
    options.env = {"DOOR_COM1=" + line.slaveName, "TERM=xterm-256color", "DOOR_CONSOLE_DIR=" + dir};
    options.stdinFd = options.stdoutFd = screen.slave;
    door_ = Spawn(options);
    close(screen.slave);
    screen.slave = -1;
    std::string shown;
    ASSERT_TRUE(ReadUntil(screen.master, shown, "type a key", kWaitMs)) << ChildStderr(door_);
    ASSERT_EQ(write(screen.master, "a", 1), 1);
    usleep(300000);
    ClosePty(screen);  // the operator's terminal is gone

    std::string socket = dir + "/" + std::to_string(door_.pid) + ".sock";
    for (int64_t until = NowMs() + 5000; !std::filesystem::exists(socket) && NowMs() < until;) usleep(10000);
    ASSERT_TRUE(std::filesystem::exists(socket)) << "the door serves its console once its terminal is gone";
    std::string reason;
    int fd = ConsoleConnect(socket, reason, 0, door_.pid);
    ASSERT_GE(fd, 0) << reason;
    std::string hello = ConsoleWireHelloMessage(kConsoleHelloAttach);
    ASSERT_EQ(send(fd, hello.data(), hello.size(), MSG_NOSIGNAL), static_cast<ssize_t>(hello.size()));
    ReadQuiet(fd, 200, 2000);  // the screen
    std::string f5 = ConsoleWireKeyMessage(std::string("\0?", 2));
    ASSERT_EQ(send(fd, f5.data(), f5.size(), MSG_NOSIGNAL), static_cast<ssize_t>(f5.size()));
    EXPECT_EQ(WaitChild(door_, kWaitMs), 0) << "3: the viewer's F5 was lost";
    door_.pid = -1;
    close(fd);
    ClosePty(line);
}

}  // namespace
