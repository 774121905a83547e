// The program's ends as a BBS sees them: exit statuses, the one-line error
// stop, signals, a caller on standard input and output, and the terminal
// left as it was found.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/files_text.h"
#include "tests/support/pty_process.h"

namespace {

constexpr int kExitTimeoutMs = 10000;

std::vector<std::string> Entries(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    return names;
}

bool AwaitStderr(Child& child, const std::string& text, int timeoutMs = 5000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (ChildStderr(child).find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

SpawnOptions Probe(const std::vector<std::string>& args, const std::string& cwd) {
    SpawnOptions options;
    options.argv.push_back(ProbeBinary("serial_probe"));
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.cwd = cwd;
    return options;
}

class ProgramTest : public ::testing::Test {
   protected:
    void SetUp() override { dir_ = MakeTempDir(); }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string dir_;
};

}  // namespace

TEST_F(ProgramTest, ErrorStopsEndWithStatusOneAndOneLine) {
    WriteWholeFile(dir_ + "/empty.cfg", "\x1a");
    // A regular file named as the line by mistake is neither written nor read.
    const std::string notALine = dir_ + "/notes.txt";
    const std::string notes = "the sysop's notes\r\n";
    WriteWholeFile(notALine, notes);
    struct Case {
        std::vector<std::string> args;
        std::string env;
        std::string line;
    };
    const Case cases[] = {
        {{"open", "COM5:38400,N,8,1,DT"},
         "",
         "cannot open the serial line: bad open text \"COM5:38400,N,8,1,DT\""},
        {{"open", "COM1:38400,N,8,1"}, "", "cannot open the serial line: bad open text \"COM1:38400,N,8,1\""},
        {{"open", "COM2:38400,N,8,1,DT,IR4"},
         "DOOR_COM2=/nonexistent/ttyX",
         "cannot open serial device /nonexistent/ttyX: No such file or directory"},
        {{"read", "MISSING.CFG"}, "", "cannot open MISSING.CFG: No such file or directory"},
        {{"read", "EMPTY.CFG"}, "", "EMPTY.CFG: read past the end of the file"},
        {{"flood"},
         "DOOR_COM1=" + notALine,
         "cannot open serial device " + notALine + ": not a terminal or socket"},
        {{"flood"},
         "DOOR_COM1=" + dir_ + "/nothing",
         "cannot open serial device " + dir_ + "/nothing: No such file or directory"},
        {{"flood"}, "DOOR_COM1=/dev/zero", "cannot open serial device /dev/zero: not a terminal or socket"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        SpawnOptions options = Probe(c.args, dir_);
        if (!c.env.empty()) options.env.push_back(c.env);
        Child child = Spawn(options);
        EXPECT_EQ(WaitChild(child, kExitTimeoutMs), 1);
        std::string err = ChildStderr(child);
        EXPECT_EQ(err, c.line + "\n");
    }
    EXPECT_EQ(ReadWholeFile(notALine), notes);
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/nothing")) << "the line's path was created";

    PtyPair line = OpenRawPty();
    SpawnOptions options = Probe({"open", "COM1:38400,N,8,1,DT,IR15"}, dir_);
    options.env.push_back("DOOR_COM1=" + line.slaveName);
    Child child = Spawn(options);
    EXPECT_EQ(WaitChild(child, kExitTimeoutMs), 0);
    EXPECT_EQ(ChildStderr(child), "opened\n");
    ClosePty(line);
}

// A caller's line on standard input and output: one socket, or a pipe each
// way. The caller's ends and the door's.
struct StdioLine {
    int callerIn = -1, callerOut = -1, doorIn = -1, doorOut = -1;
};

void OpenStdioLine(bool socket, StdioLine& line) {
    if (socket) {
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
        line.callerIn = line.callerOut = sv[0];
        line.doorIn = line.doorOut = sv[1];
    } else {
        int toDoor[2], fromDoor[2];
        ASSERT_EQ(pipe2(toDoor, O_CLOEXEC), 0);
        ASSERT_EQ(pipe2(fromDoor, O_CLOEXEC), 0);
        line.callerOut = toDoor[1];
        line.doorIn = toDoor[0];
        line.doorOut = fromDoor[1];
        line.callerIn = fromDoor[0];
    }
}

// Starts the probe with the door's ends as its standard input and output
// (DOOR_COM1 set to the given word); the test keeps only the caller's ends.
Child SpawnOnStdioLine(SpawnOptions options, const std::string& com1, StdioLine& line) {
    options.env.push_back("DOOR_COM1=" + com1);
    options.stdinFd = line.doorIn;
    options.stdoutFd = line.doorOut;
    Child child = Spawn(options);
    close(line.doorIn);
    if (line.doorOut != line.doorIn) close(line.doorOut);
    line.doorIn = line.doorOut = -1;
    return child;
}

// Linux BBS software passes the caller as standard input and output: a
// socket, or a pair of pipes.
TEST_F(ProgramTest, CallerOnStandardInputAndOutput) {
    for (bool socket : {true, false}) {
        SCOPED_TRACE(socket ? "socket" : "pipes");
        StdioLine line;
        ASSERT_NO_FATAL_FAILURE(OpenStdioLine(socket, line));
        Child child = SpawnOnStdioLine(Probe({"echo"}, dir_), "stdio", line);
        const int callerIn = line.callerIn, callerOut = line.callerOut;

        std::string got;
        EXPECT_TRUE(ReadUntil(callerIn, got, "ready\r\n", 5000));
        ASSERT_EQ(write(callerOut, "hi\x1b[A", 5), 5);
        EXPECT_TRUE(ReadUntil(callerIn, got, "hi\x1b[A", 5000)) << got;

        close(callerOut);  // the caller hangs up
        if (callerIn != callerOut) close(callerIn);
        EXPECT_EQ(WaitChild(child, kExitTimeoutMs), 0);
        EXPECT_EQ(ChildStderr(child), "no carrier\n");
    }
}

// A caller who is a telnet connection on standard input and output: the door
// asks for character mode and eight bits, sees only keys, and doubles 255.
TEST_F(ProgramTest, TelnetCallerOnStandardInputAndOutput) {
    const std::string iac = "\xff";
    for (bool socket : {true, false}) {
        SCOPED_TRACE(socket ? "socket" : "pipes");
        StdioLine line;
        ASSERT_NO_FATAL_FAILURE(OpenStdioLine(socket, line));
        Child child = SpawnOnStdioLine(Probe({"echo"}, dir_), "telnet", line);
        const int callerIn = line.callerIn, callerOut = line.callerOut;

        std::string got;
        const std::string opening("\xff\xfb\x01\xff\xfb\x03\xff\xfb\x00\xff\xfd\x00", 12);
        EXPECT_TRUE(ReadUntil(callerIn, got, opening + "ready\r\n", 5000)) << got;
        got.clear();
        // The client agrees, offers what the door refuses, and types between
        // commands, a window-size report split over three writes.
        const std::string pieces[] = {"\xff\xfd\x01\xff\xfd\x03\xff\xfb\x1fhi\xff\xf1",
                                      std::string("\xff\xfa\x1f\x00", 4),
                                      std::string("\x50\x00\x18\xff\xf0\r\0", 7) + iac + iac};
        for (const std::string& piece : pieces) {
            ASSERT_EQ(write(callerOut, piece.data(), piece.size()), static_cast<ssize_t>(piece.size()));
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        EXPECT_TRUE(ReadUntil(callerIn, got, "\xff\xfe\x1fhi\r\xff\xff", 5000)) << got;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(got + ReadQuiet(callerIn, 100, 500), "\xff\xfe\x1fhi\r\xff\xff") << "only keys are echoed";

        // Commands alone wake the door, which takes them and sleeps again.
        long cpu = ProcessCpuTicks(child.pid);
        for (int i = 0; i < 20; ++i) {
            ASSERT_EQ(write(callerOut, "\xff\xf1", 2), 2);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        EXPECT_LT(ProcessCpuTicks(child.pid) - cpu, 20) << "the door spins on telnet commands";
        EXPECT_EQ(ReadQuiet(callerIn, 100, 500), "");

        close(callerOut);  // the caller hangs up
        if (callerIn != callerOut) close(callerIn);
        EXPECT_EQ(WaitChild(child, kExitTimeoutMs), 0);
        EXPECT_EQ(ChildStderr(child), "no carrier\n");
    }
}

// A caller who has gone must never kill the door with SIGPIPE: its writes
// are dropped and the next carrier test ends the session.
TEST_F(ProgramTest, WritingToAHungUpCallerIsNotFatal) {
    for (bool socket : {true, false}) {
        SCOPED_TRACE(socket ? "socket" : "pipe");
        int callerEnd, doorOut, keepIn[2];
        ASSERT_EQ(pipe2(keepIn, O_CLOEXEC), 0);  // input stays open: only output fails
        if (socket) {
            int sv[2];
            ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
            callerEnd = sv[0];
            doorOut = sv[1];
        } else {
            int fds[2];
            ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
            callerEnd = fds[0];
            doorOut = fds[1];
        }
        SpawnOptions options = Probe({"flood"}, dir_);
        options.env.push_back("DOOR_COM1=stdio");
        options.stdinFd = keepIn[0];
        options.stdoutFd = doorOut;
        Child child = Spawn(options);
        close(doorOut);
        close(keepIn[0]);
        EXPECT_TRUE(AwaitStderr(child, "flooding"));
        close(callerEnd);
        int status = WaitChild(child, kExitTimeoutMs);
        EXPECT_NE(status, 128 + SIGPIPE);
        EXPECT_EQ(status, 0) << ChildStderr(child);
        EXPECT_EQ(ChildStderr(child), "flooding\nno carrier\n");
        close(keepIn[1]);
    }
}

TEST_F(ProgramTest, SignalsEndTheRunWithoutAHalfWrittenFile) {
    struct Case {
        int signal;
        int status;
    };
    const Case cases[] = {
        {SIGTERM, 143}, {SIGHUP, 129},  // no caller: the operator's terminal went away
        {SIGINT, 130},  {SIGQUIT, 131}, {SIGKILL, 137},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(strsignal(c.signal));
        WriteWholeFile(dir_ + "/DOOR.SYS", "old\r\n");
        Child child = Spawn(Probe({"replace", "door.sys"}, dir_));
        ASSERT_TRUE(AwaitStderr(child, "writing"));
        kill(child.pid, c.signal);
        EXPECT_EQ(WaitChild(child, kExitTimeoutMs), c.status);
        // The new text is written only when the file is closed: nothing of
        // it reached the file, and nothing was left beside it.
        EXPECT_EQ(ReadWholeFile(dir_ + "/DOOR.SYS"), "old\r\n");
        EXPECT_EQ(Entries(dir_), std::vector<std::string>{"DOOR.SYS"});
    }
}

TEST_F(ProgramTest, HangUpWithACallerIsCarrierLoss) {
    struct Case {
        const char* name;
        bool bySignal;
    };
    for (const Case& c : {Case{"SIGHUP", true}, Case{"line closed", false}}) {
        SCOPED_TRACE(c.name);
        PtyPair pty = OpenRawPty();
        SpawnOptions options = Probe({"echo"}, dir_);
        options.env.push_back("DOOR_COM1=" + pty.slaveName);
        Child child = Spawn(options);
        std::string got;
        ASSERT_TRUE(ReadUntil(pty.master, got, "ready\r\n", 5000));
        if (c.bySignal)
            kill(child.pid, SIGHUP);
        else
            ClosePty(pty);
        EXPECT_EQ(WaitChild(child, kExitTimeoutMs), 0);
        EXPECT_EQ(ChildStderr(child), "no carrier\n");
        ClosePty(pty);
    }
}

// The operator's screen puts the terminal in raw mode; a signal that ends
// the door must give it back as it was.
TEST_F(ProgramTest, SignalLeavesTheTerminalAsItWas) {
    PtyPair pty = OpenRawPty();
    termios cooked{};
    ASSERT_EQ(tcgetattr(pty.slave, &cooked), 0);
    cooked.c_lflag |= ICANON | ECHO | ISIG;
    cooked.c_iflag |= ICRNL;
    cooked.c_oflag |= OPOST;
    ASSERT_EQ(tcsetattr(pty.slave, TCSANOW, &cooked), 0);

    SpawnOptions options = Probe({"wait"}, dir_);
    options.env.push_back("TERM=xterm");
    options.stdinFd = pty.slave;
    options.stdoutFd = pty.slave;
    options.controllingTty = pty.slave;
    Child child = Spawn(options);
    ASSERT_TRUE(AwaitStderr(child, "waiting"));
    std::string screen;
    ReadUntil(pty.master, screen, "\x1b[", 5000);  // drawing has begun
    // The screen's first bytes may come just before the raw modes are set.
    termios during{};
    for (int tries = 0; tries < 500; ++tries) {
        ASSERT_EQ(tcgetattr(pty.slave, &during), 0);
        if ((during.c_lflag & ICANON) == 0) break;
        usleep(10000);
    }
    EXPECT_EQ(during.c_lflag & ICANON, 0u) << "the screen did not start";

    kill(child.pid, SIGTERM);
    EXPECT_EQ(WaitChild(child, kExitTimeoutMs), 143);
    termios after{};
    ASSERT_EQ(tcgetattr(pty.slave, &after), 0);
    EXPECT_EQ(after.c_lflag & (ICANON | ECHO | ISIG), cooked.c_lflag & (ICANON | ECHO | ISIG));
    EXPECT_EQ(after.c_iflag & ICRNL, cooked.c_iflag & ICRNL);
    EXPECT_EQ(after.c_oflag & OPOST, cooked.c_oflag & OPOST);
    ClosePty(pty);
}
