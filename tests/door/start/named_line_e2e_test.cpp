// A caller waiting on a line the door was told about (--line, or a
// DOOR_COMn the host sets) never sees the operator's local session or what
// the sysop is told: a set-up problem with --line given stops the door, and
// standard error that is the caller's connection gets nothing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/reliability/door_run.h"
#include "tests/support/files_text.h"
#include "tests/support/pty_process.h"

namespace {

using reliability::Installation;
using reliability::Layout1Config;
using reliability::Layout1Drop;

// Texts of the operator's screen and of the sysop's notes: none may reach
// the caller.
const char* const kNotForTheCaller[] = {"(LOCAL)", "Minutes Left", "Sysop", "local session", "drop file"};

void ExpectNothingOfTheDoor(const std::string& received) {
    for (const char* text : kNotForTheCaller)
        EXPECT_EQ(received.find(text), std::string::npos) << text << " reached the caller:\n" << received;
}

// The caller's pty is the door's standard input and output, as a BBS that
// runs doors on stdio starts it; standard error is the same pty or the BBS's
// log (a pipe).
TEST(NamedLineE2eTest, ASetUpProblemWithLineGivenStopsAndDrawsNothing) {
    struct Case {
        const char* name;
        bool stderrOnThePty;
        std::string drop;  // "" leaves the drop file missing
    };
    const Case cases[] = {
        {"drop file missing, standard error the BBS's log", false, ""},
        {"drop file missing, standard error the caller's pty", true, ""},
        {"drop file empty, standard error the caller's pty", true, "(empty)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Installation site;
        site.Write("door.cfg", Layout1Config("node.drp", "news.txt", "news.txt", "N", "0"));
        site.Write("news.txt", "NEWS\r\n");
        if (!c.drop.empty()) site.Write("node.drp", "");
        PtyPair line = OpenRawPty();
        SpawnOptions options;
        options.argv = {BulletinBinary(), "--line", "stdio", "door.cfg"};
        options.cwd = site.dir;
        options.env = {"TERM=xterm-256color"};
        options.stdinFd = options.stdoutFd = line.slave;
        if (c.stderrOnThePty) options.stderrFd = line.slave;
        options.controllingTty = line.slave;
        Child door = Spawn(options);

        EXPECT_EQ(WaitChild(door, 10000), 1) << ChildStderr(door);
        std::string received = ReadQuiet(line.master, 300, 2000);
        EXPECT_EQ(received, "") << "the caller's line got bytes";
        ExpectNothingOfTheDoor(received);
        if (!c.stderrOnThePty) {
            std::string said = ChildStderr(door);
            EXPECT_NE(said.find("no caller's session on stdio (named by --line): drop file node.drp named in "
                                "door.cfg: "),
                      std::string::npos)
                << said;
        }
        ClosePty(line);
    }
}

// Without --line the same set-up is still the silent local session, drawn
// on the terminal the door was started on.
TEST(NamedLineE2eTest, WithoutLineAMissingDropFileIsStillALocalSession) {
    Installation site;
    site.Write("door.cfg", Layout1Config("node.drp", "news.txt", "news.txt", "N", "0"));
    site.Write("news.txt", "NEWS\r\n");
    PtyPair terminal = OpenRawPty();
    SpawnOptions options;
    options.argv = {BulletinBinary(), "door.cfg"};
    options.cwd = site.dir;
    options.env = {"TERM=xterm-256color"};
    options.stdinFd = options.stdoutFd = options.stderrFd = terminal.slave;
    options.controllingTty = terminal.slave;
    Child door = Spawn(options);

    std::string screen;
    EXPECT_TRUE(ReadUntil(terminal.master, screen, "(LOCAL)", 10000)) << screen;
    // Keys that come before the prompt are thrown away.
    EXPECT_TRUE(reliability::WaitUntilResting(door.pid)) << "the door never waited for a key";
    const std::string f5 = "\x1b[15~";
    ASSERT_EQ(write(terminal.master, f5.data(), f5.size()), static_cast<ssize_t>(f5.size()));
    EXPECT_EQ(WaitChild(door, 10000), 0);
    ClosePty(terminal);
}

// Started inetd-style: the caller's socket is standard input, output and
// error. What start-up tells the sysop goes to the system log only.
TEST(NamedLineE2eTest, StandardErrorThatIsTheCallersSocketGetsNothing) {
    struct Case {
        const char* name;
        std::string drop;
        std::vector<std::string> args;
        int exit;  // -1: the run goes on (a local session) until it is stopped
    };
    const Case cases[] = {
        {"an empty drop file, the line named by DOOR_COM1: a local session", "", {"door.cfg"}, -1},
        {"an empty drop file, --line stdio: the error stop", "", {"--line", "stdio", "door.cfg"}, 1},
        {"a drop file too short: the error stop for reading past its end", "COM1:\r\n", {"door.cfg"}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Installation site;
        site.Write("door.cfg", Layout1Config("node.drp", "news.txt", "news.txt", "N", "0"));
        site.Write("news.txt", "NEWS\r\n");
        site.Write("node.drp", c.drop);
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);
        SpawnOptions options;
        options.argv = {BulletinBinary()};
        for (const std::string& arg : c.args) options.argv.push_back(arg);
        options.cwd = site.dir;
        options.env = {"DOOR_COM1=stdio"};
        options.stdinFd = options.stdoutFd = options.stderrFd = fds[1];
        Child door = Spawn(options);
        close(fds[1]);

        std::string received;
        if (c.exit < 0) {
            received = ReadQuiet(fds[0], 1000, 3000);
            kill(door.pid, SIGTERM);
            EXPECT_EQ(WaitChild(door, 10000), 128 + SIGTERM);
        } else {
            EXPECT_EQ(WaitChild(door, 10000), c.exit);
        }
        received += ReadQuiet(fds[0], 200, 1000);
        EXPECT_EQ(received, "") << "the caller's socket got bytes";
        close(fds[0]);
    }
}

}  // namespace
