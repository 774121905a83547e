// The caller's line is the object the host gave the door: a terminal the
// door's user may not open again is written only as far as it has room (a
// caller who never reads still meets the time limit); a pty master is
// written as it is, a pipe or FIFO is refused; and a handle that names no
// connection the host left open (the door's own descriptors, a listening or
// unconnected socket) stops the door with a message naming it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/console/console_wire.h"
#include "tests/reliability/door_run.h"
#include "tests/support/files_text.h"
#include "tests/support/pty_process.h"

namespace {

using namespace reliability;

constexpr uid_t kBbsUser = 1;       // the BBS's user, owner of the caller's pty
constexpr uid_t kDoorUser = 65534;  // the door's own user
constexpr int kHostFd = 5;          // where the tests' host hands over the line
const std::string kPressKey = "Press a key";

std::vector<std::string> AsDoorUser(std::vector<std::string> command) {
    std::vector<std::string> argv = {"/usr/bin/setpriv", "--reuid=" + std::to_string(kDoorUser),
                                     "--regid=" + std::to_string(kDoorUser), "--clear-groups"};
    argv.insert(argv.end(), command.begin(), command.end());
    return argv;
}

// The installation handed to the door's user, as its folder is in the
// sysop guide's set-up.
void GiveToDoorUser(const Installation& site) {
    ASSERT_EQ(chown(site.dir.c_str(), kDoorUser, kDoorUser), 0);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(site.dir))
        ASSERT_EQ(lchown(entry.path().c_str(), kDoorUser, kDoorUser), 0);
}

bool SetBlocking(int fd) { return fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) == 0; }

enum class Ends { TimeLimit, ViewerF5 };

struct StalledCase {
    const char* name;
    std::string line;  // DOOR_COM1
    bool exclusive;    // the pty is the door user's, but held exclusive (TIOCEXCL)
    Ends ends;
};

// A viewer attached to the headless door gets its screen at once, and its
// F5 ends the session.
void KickThroughAViewer(const Child& door, const std::string& consoleDir) {
    std::string path = consoleDir + "/" + std::to_string(door.pid) + ".sock";
    int viewer = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    ASSERT_EQ(connect(viewer, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << path;
    const std::string hello = ConsoleWireHelloMessage(kConsoleHelloAttach);
    EXPECT_EQ(send(viewer, hello.data(), hello.size(), MSG_NOSIGNAL), static_cast<ssize_t>(hello.size()));
    EXPECT_GT(ReadQuiet(viewer, 200, 2000).size(), 1000u) << "the viewer got no frame";
    const std::string f5 = ConsoleWireKeyMessage(std::string("\0\x3f", 2));
    EXPECT_EQ(send(viewer, f5.data(), f5.size(), MSG_NOSIGNAL), static_cast<ssize_t>(f5.size()));
    close(viewer);
}

void RunStalled(const StalledCase& c) {
    Installation site;
    site.Write("door.cfg", Layout1Config("caller.drp", "news.txt", "news.txt", "N", "0"));
    // No whole minute left: the time is up at the first look.
    site.Write("caller.drp", Layout1Drop("COM1:", "ANN SMITH", c.ends == Ends::TimeLimit ? "0" : "45"));
    site.Write("news.txt", NumberedBulletin(900));  // more than the pty holds
    const std::string consoleDir = site.Path("console");
    ASSERT_EQ(mkdir(consoleDir.c_str(), 0700), 0);
    GiveToDoorUser(site);
    PtyPair caller = OpenRawPty();
    uid_t owner = c.exclusive ? kDoorUser : kBbsUser;
    ASSERT_EQ(fchown(caller.slave, owner, owner), 0);
    ASSERT_EQ(fchmod(caller.slave, 0600), 0);
    if (c.exclusive) {
        ASSERT_EQ(ioctl(caller.slave, TIOCEXCL), 0);
    }

    SpawnOptions options;
    options.argv = AsDoorUser({BulletinBinary(), "door.cfg"});
    options.cwd = site.dir;
    options.env = {"DOOR_COM1=" + c.line, "DOOR_CONSOLE_DIR=" + consoleDir};
    if (c.line == "stdio") {
        options.stdinFd = options.stdoutFd = caller.slave;
    } else {
        options.inheritFd = caller.slave;
        options.inheritAs = kHostFd;
    }
    Child door = Spawn(options);
    if (c.ends == Ends::ViewerF5) {
        // The caller reads nothing: the door rests in its wait, not in a write.
        EXPECT_TRUE(WaitUntilResting(door.pid)) << "the door is not in its wait";
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        KickThroughAViewer(door, consoleDir);
    }
    EXPECT_EQ(WaitChild(door, 20000), 0) << "the door did not end: " << ChildStderr(door);
    std::vector<std::string> logged;
    if (c.ends == Ends::TimeLimit) logged = {"time expired"};
    EXPECT_EQ(LogErrors(site.Has("error.log") ? site.Read("error.log") : ""), logged);
    // What the door wrote went to the caller's own terminal. At a time-up
    // in a held write the door drops what the terminal still queues, so
    // there it is the time-up text, the door's last words, that must arrive.
    std::string received;
    const char* last = c.ends == Ends::TimeLimit ? "outta time" : "Line 0001";
    EXPECT_TRUE(ReadUntil(caller.master, received, last, 1000)) << received;
    ClosePty(caller);
}

// The door on the BBS's own pty, run as another user who cannot open it
// again, and a caller who never reads: the time limit and a viewer's F5
// still end the run, the door never asleep in a write.
TEST(LineObjectsE2eTest, ACallerWhoNeverReadsTheHostsTerminalCanStillBeEnded) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give the pty and the files to other users";
    const StalledCase cases[] = {
        {"standard input and output, the pty the BBS's user's", "stdio", false, Ends::TimeLimit},
        {"an inherited descriptor, the pty the BBS's user's", "fd:5", false, Ends::TimeLimit},
        {"standard input and output, the pty held exclusive", "stdio", true, Ends::TimeLimit},
        {"standard input and output, a viewer's F5", "stdio", false, Ends::ViewerF5},
    };
    for (const StalledCase& c : cases) {
        SCOPED_TRACE(c.name);
        RunStalled(c);
    }
}

enum class Given { PtyMasterFd, PtyMasterStdio, PipeReadEndFd, FifoPath, OneFifoStdio };

struct GivenCase {
    const char* name;
    Given given;
    std::string refused;  // "": a session runs
};

void RunOnGiven(const GivenCase& c) {
    Installation site;
    site.Write("door.cfg", Layout1Config("caller.drp", "news.txt", "news.txt", "N", "0"));
    site.Write("caller.drp", Layout1Drop("COM1:", "ANN SMITH", "45"));
    site.Write("news.txt", "PLAIN LINE\r\n");
    PtyPair pty = OpenRawPty();
    ASSERT_TRUE(SetBlocking(pty.master));  // as the host's own descriptor is
    int pipeFds[2] = {-1, -1};
    ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
    const std::string fifo = site.Path("line.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    int fifoFd = open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fifoFd, 0);

    SpawnOptions options;
    options.argv = {BulletinBinary(), "door.cfg"};
    options.cwd = site.dir;
    switch (c.given) {
        case Given::PtyMasterFd:
            options.inheritFd = pty.master;
            options.inheritAs = kHostFd;
            options.env = {"DOOR_COM1=fd:5"};
            break;
        case Given::PtyMasterStdio:
            options.stdinFd = options.stdoutFd = pty.master;
            options.env = {"DOOR_COM1=stdio"};
            break;
        case Given::PipeReadEndFd:
            options.inheritFd = pipeFds[0];
            options.inheritAs = kHostFd;
            options.env = {"DOOR_COM1=fd:5"};
            break;
        case Given::FifoPath:
            options.argv = {BulletinBinary(), "--line", fifo, "door.cfg"};
            break;
        case Given::OneFifoStdio:
            options.stdinFd = options.stdoutFd = fifoFd;
            options.env = {"DOOR_COM1=stdio"};
            break;
    }
    Child door = Spawn(options);
    close(fifoFd);
    close(pipeFds[0]);
    close(pipeFds[1]);
    if (c.refused.empty()) {
        std::string received;
        EXPECT_TRUE(ReadUntil(pty.slave, received, kPressKey, 5000))
            << "the caller saw: " << received << ChildStderr(door);
        EXPECT_NE(received.find("PLAIN LINE"), std::string::npos) << received;
        EXPECT_TRUE(WaitUntilResting(door.pid));
        EXPECT_EQ(write(pty.slave, "x", 1), 1);
        EXPECT_EQ(WaitChild(door, 5000), 0) << ChildStderr(door);
    } else {
        EXPECT_EQ(WaitChild(door, 5000), 1);
        EXPECT_NE(ChildStderr(door).find(c.refused), std::string::npos) << ChildStderr(door);
    }
    EXPECT_FALSE(site.Has("error.log")) << site.Read("error.log");
    ClosePty(pty);
}

// A pty master is the line as it is: the caller on its slave side reads the
// door and answers it. A pipe or a FIFO cannot carry the caller's keys and
// the door's output apart: refused, naming it.
TEST(LineObjectsE2eTest, APtyMasterIsWrittenAsItIsAndAPipeOrFifoIsRefused) {
    const GivenCase cases[] = {
        {"a pty master as fd:5", Given::PtyMasterFd, ""},
        {"a pty master on standard input and output", Given::PtyMasterStdio, ""},
        {"a pipe's read end as fd:5", Given::PipeReadEndFd,
         "cannot open the caller's line fd:5: descriptor 5: it is a pipe, which carries bytes one way only"},
        {"a FIFO named by --line", Given::FifoPath, ": it is a FIFO, which carries bytes one way only"},
        {"one FIFO on standard input and output", Given::OneFifoStdio,
         "cannot open standard input and output as the caller's line: they are one pipe, which carries "
         "bytes one way only"},
    };
    for (const GivenCase& c : cases) {
        SCOPED_TRACE(c.name);
        RunOnGiven(c);
    }
}

// A DOOR32.SYS: comm type, handle, speed, the caller's real name, minutes
// left, emulation, node.
std::string Door32(const std::string& commType, const std::string& handle) {
    return DosLines(
        {commType, handle, "38400", "Test BBS", "17", "ANN SMITH", "handle", "20", "45", "1", "3"});
}

// What the host leaves open besides the usual: nothing, a socket as
// descriptor 5, or not even standard input and output.
enum class Handed { Nothing, ListeningSocket, UnconnectedSocket, NoStandardInOut };

// Handles the host did not give the door: 3 and 4 with nothing inherited
// (the door's own descriptors take those numbers), standard input and
// output closed, and sockets that carry no caller. Each stops the door at once naming the descriptor, and
// nothing is logged: no caller was there to lose.
TEST(LineObjectsE2eTest, AHandleThatNamesNoConnectionStopsNamingIt) {
    struct Case {
        const char* name;
        std::vector<std::string> args;  // before the configuration file
        std::string drop;               // "": a layout-1 drop file for COM1
        Handed handed;
        std::string said;
    };
    const Case cases[] = {
        {"DOOR32.SYS handle 3",
         {},
         Door32("2", "3"),
         Handed::Nothing,
         "cannot open the caller's line telnet:3: descriptor 3: it is not open"},
        {"DOOR32.SYS handle 4",
         {},
         Door32("2", "4"),
         Handed::Nothing,
         "cannot open the caller's line telnet:4: descriptor 4: it is not open"},
        {"--line fd:3",
         {"--line", "fd:3"},
         "",
         Handed::Nothing,
         "cannot open the caller's line fd:3: descriptor 3: it is not open"},
        {"--line fd:4",
         {"--line", "fd:4"},
         "",
         Handed::Nothing,
         "cannot open the caller's line fd:4: descriptor 4: it is not open"},
        {"--check --line fd:3",
         {"--check", "--line", "fd:3"},
         "",
         Handed::Nothing,
         "descriptor 3 (fd:3, named by --line) cannot be used: it is not open"},
        {"stdio with standard input and output closed",
         {"--line", "stdio"},
         "",
         Handed::NoStandardInOut,
         "cannot open standard input and output as the caller's line: standard input or output is not open"},
        {"a listening socket as fd:5",
         {"--line", "fd:5"},
         "",
         Handed::ListeningSocket,
         "cannot open the caller's line fd:5: descriptor 5: it is a listening socket, not a connection"},
        {"an unconnected socket as fd:5",
         {"--line", "fd:5"},
         "",
         Handed::UnconnectedSocket,
         "cannot open the caller's line fd:5: descriptor 5: it is a socket that is not connected"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Installation site;
        bool door32 = !c.drop.empty();
        site.Write("door.cfg", DosLines({"caller.drp", door32 ? "4" : "1", "1", "4", "38400", "5", "60",
                                         "news.txt", "news.txt", "N", "0"}));
        site.Write("caller.drp", door32 ? c.drop : Layout1Drop("COM1:", "ANN SMITH", "45"));
        site.Write("news.txt", "PLAIN LINE\r\n");
        int onFive = -1;
        if (c.handed == Handed::ListeningSocket || c.handed == Handed::UnconnectedSocket) {
            onFive = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            ASSERT_GE(onFive, 0);
        }
        if (c.handed == Handed::ListeningSocket) {
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::snprintf(address.sun_path, sizeof address.sun_path, "%s", site.Path("host.sock").c_str());
            ASSERT_EQ(bind(onFive, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
            ASSERT_EQ(listen(onFive, 1), 0);
        }
        int out[2];
        ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
        SpawnOptions options;
        options.argv = {BulletinBinary()};
        if (c.handed == Handed::NoStandardInOut)
            options.argv = {"/bin/sh", "-c", "exec \"$0\" \"$@\" <&- >&-", BulletinBinary()};
        options.argv.insert(options.argv.end(), c.args.begin(), c.args.end());
        options.argv.push_back("door.cfg");
        options.cwd = site.dir;
        options.stdoutFd = out[1];
        options.inheritFd = onFive;
        options.inheritAs = onFive >= 0 ? kHostFd : -1;
        Child door = Spawn(options);
        close(out[1]);
        EXPECT_EQ(WaitChild(door, 5000), 1);
        std::string said = ReadQuiet(out[0], 50, 1000) + ChildStderr(door);
        EXPECT_NE(said.find(c.said), std::string::npos) << said;
        EXPECT_FALSE(site.Has("error.log")) << site.Read("error.log");
        close(out[0]);
        if (onFive >= 0) close(onFive);
    }
}

}  // namespace
