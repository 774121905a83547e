// The caller's line drops at every phase of a door run. Wherever a carrier
// test sees the loss, the run ends with exactly one "no carrier" record and
// exit code 0; where nothing tests the line (the plain delay) it ends as
// usual with no record. The door never dies of SIGPIPE, never spins on the
// dead line, and gives the operator's terminal back as it found it.
#include <sys/socket.h>
#include <sys/wait.h>

#include "tests/reliability/door_run.h"

namespace {

using namespace reliability;

constexpr int kDoorEndMs = 3000;         // a hang-up at a prompt ends the run well within this
constexpr double kIdleCpuSeconds = 0.5;  // far above what a door resting on a dead line uses

struct PhaseCase {
    const char* name;
    bool probe;                 // the line-input probe instead of the bulletin door
    std::string paging, delay;  // the bulletin door's settings
    int bulletinLines;
    std::vector<std::string> script;  // alternately: text to wait for, keys to send
    bool logsNoCarrier;
};

void RunPhase(const PhaseCase& c) {
    SCOPED_TRACE(c.name);
    PtyDoorRun run;
    run.site.Write("news.txt", NumberedBulletin(c.bulletinLines));
    run.site.Write("door.cfg", Layout1Config("caller.drp", "news.txt", "news.txt", c.paging, c.delay));
    run.site.Write("caller.drp", Layout1Drop("COM1:", "ANN SMITH", "45"));
    run.Start(c.probe ? ProbeBinary("line_input_probe") : BulletinBinary(), "door.cfg");
    for (size_t i = 0; i < c.script.size(); ++i) {
        if (i % 2 == 0) {
            ASSERT_TRUE(run.Await(c.script[i])) << "never saw " << c.script[i] << "; got " << run.received;
        } else {
            run.Send(c.script[i]);
        }
    }
    double cpuBefore = ChildrenCpuSeconds();
    run.HangUp();
    int code = WaitChild(run.child, 10000);
    int64_t endedAfter = NowMs() - run.hungUpAt;
    double cpu = ChildrenCpuSeconds() - cpuBefore;
    run.child.pid = -1;

    EXPECT_EQ(code, 0) << "exit status (141 is death by SIGPIPE, -1 a door that never ended); stderr: "
                       << ChildStderr(run.child);
    std::vector<std::string> expected;
    if (c.logsNoCarrier) expected.push_back("no carrier");
    EXPECT_EQ(LogErrors(run.site.Read("error.log")), expected);
    if (c.logsNoCarrier) {
        EXPECT_LT(endedAfter, kDoorEndMs) << "the hang-up was not noticed at once";
    }
    EXPECT_LT(cpu, kIdleCpuSeconds) << "the door spun on its dead line";
    EXPECT_TRUE(run.screen.WasDrawnOn()) << "the door never drew the operator's screen";
    run.screen.ExpectRestored();
}

TEST(HangUpTest, AtEveryWaitingPhase) {
    const std::vector<PhaseCase> cases = {
        {"at the more-prompt", false, "Y", "0", 30, {"for More"}, true},
        {"at the key prompt", false, "N", "0", 10, {"Press a key"}, true},
        {"during line input", true, "", "", 1, {"Your name: ", "ab", "ab"}, true},
        {"during message input", true, "", "", 1, {"Your name: ", "Al\r", "Message: ", "hi", "hi"}, true},
        // Nothing tests the line during the plain delay: the run ends after
        // it as always, with nothing logged, and rests meanwhile.
        {"during the plain delay",
         false,
         "N",
         "2",
         10,
         {"Line 0010 " + std::string(50, '.') + "\r\n"},
         false},
    };
    for (const PhaseCase& c : cases) RunPhase(c);
}

// A bulletin far longer than the pty holds: after reading its start the
// caller hangs up while the door is still sending it line by line.
TEST(HangUpTest, InTheMiddleOfALongBulletinWithoutPaging) {
    const int lines = 60000 / 62;  // 62 bytes a line: just under the largest bulletin shown
    const std::string bulletin = NumberedBulletin(lines);
    ASSERT_LE(bulletin.size(), 60000u);
    // What the pty can hold unread decides how far ahead of the caller the
    // door can be; it must not be able to finish the bulletin.
    size_t capacity = 0;
    {
        PtyPair probe = OpenRawPty();
        fcntl(probe.slave, F_SETFL, fcntl(probe.slave, F_GETFL) | O_NONBLOCK);
        while (write(probe.slave, "x", 1) == 1) ++capacity;
        ClosePty(probe);
    }
    const size_t readFirst = 2000;
    if (readFirst + 4096 + capacity + 1000 >= bulletin.size())
        GTEST_SKIP() << "this pty holds " << capacity << " bytes";

    PtyDoorRun run;
    run.site.Write("news.txt", bulletin);
    run.site.Write("door.cfg", Layout1Config("caller.drp", "news.txt", "news.txt", "N", "0"));
    run.site.Write("caller.drp", Layout1Drop("COM1:", "ANN SMITH", "45"));
    run.Start(BulletinBinary(), "door.cfg");
    for (int64_t until = NowMs() + 5000; run.received.size() < readFirst && NowMs() < until;)
        run.Await("\x01 not in the bulletin", 20);
    ASSERT_GE(run.received.size(), readFirst);
    run.HangUp();
    int code = WaitChild(run.child, 10000);
    run.child.pid = -1;

    EXPECT_EQ(code, 0) << ChildStderr(run.child);
    EXPECT_EQ(LogErrors(run.site.Read("error.log")), std::vector<std::string>{"no carrier"});
    run.screen.ExpectRestored();
}

// The caller on standard output through a pipe that holds two pages, filled
// so that only the session's first byte still fits (it goes out on its own):
// the door is caught with the rest of its first screen waiting for room when
// the caller goes. The write then fails with EPIPE, which must not kill the
// door; the next carrier test logs the loss.
TEST(HangUpTest, DuringTheFirstScreenOnStandardOutput) {
    Installation site;
    site.Write("door.cfg", Layout1Config("caller.drp", "news.txt", "news.txt", "N", "0"));
    site.Write("caller.drp", Layout1Drop("COM1:", "ANN SMITH", "45"));
    site.Write("news.txt", NumberedBulletin(5));
    const std::string firstByte = "\x1b";  // of the reset that starts the session

    int toDoor[2], fromDoor[2];
    ASSERT_EQ(pipe2(toDoor, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(fromDoor, O_CLOEXEC), 0);
    const int capacity = 8192;
    ASSERT_EQ(fcntl(fromDoor[1], F_SETPIPE_SZ, capacity), capacity);
    const std::string filler(capacity - firstByte.size(), 'f');
    ASSERT_EQ(write(fromDoor[1], filler.data(), filler.size()), static_cast<ssize_t>(filler.size()));

    SpawnOptions options;
    options.argv = {BulletinBinary(), "door.cfg"};
    options.cwd = site.dir;
    options.env = {"DOOR_COM1=stdio", "TERM=dumb"};
    options.stdinFd = toDoor[0];
    options.stdoutFd = fromDoor[1];
    Child child = Spawn(options);
    close(toDoor[0]);
    close(fromDoor[1]);

    int waiting = 0;
    for (int64_t until = NowMs() + 3000; NowMs() < until && waiting < capacity;) {
        ioctl(fromDoor[0], FIONREAD, &waiting);
        usleep(500);
    }
    if (waiting < capacity) {
        kill(child.pid, SIGKILL);
        WaitChild(child, 5000);
        FAIL() << "the door never wrote its first byte into the pipe's last free byte";
    }
    // Hold the door where it is while the pipe is checked: only the first
    // byte went out, so the rest of the first screen waits for room.
    kill(child.pid, SIGSTOP);
    int status = 0;
    ASSERT_EQ(waitpid(child.pid, &status, WUNTRACED), child.pid);
    std::string sent(capacity, '\0');
    ASSERT_EQ(read(fromDoor[0], sent.data(), sent.size()), capacity);
    EXPECT_EQ(sent.substr(filler.size()), firstByte) << "the door did not stop after its first byte";
    close(fromDoor[0]);  // the caller is gone
    kill(child.pid, SIGCONT);

    EXPECT_EQ(WaitChild(child, 10000), 0) << "141 is death by SIGPIPE; stderr: " << ChildStderr(child);
    EXPECT_EQ(LogErrors(site.Read("error.log")), std::vector<std::string>{"no carrier"});
    close(toDoor[1]);
}

// A caller bridged in on a socket as standard input and output (a telnet
// gateway) whose connection closes while the door waits for a key. The
// operator's terminal stays the door's controlling terminal but is never
// drawn on: the caller's line is standard input and output.
TEST(HangUpTest, AtTheKeyPromptOnASocket) {
    Installation site;
    OperatorTerminal screen;
    site.Write("door.cfg", Layout1Config("caller.drp", "news.txt", "news.txt", "N", "0"));
    site.Write("caller.drp", Layout1Drop("COM1:", "ANN SMITH", "45"));
    site.Write("news.txt", NumberedBulletin(5));
    int line[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, line), 0);

    SpawnOptions options;
    options.argv = {BulletinBinary(), "door.cfg"};
    options.cwd = site.dir;
    options.env = {"DOOR_COM1=stdio", "TERM=xterm-256color"};
    options.stdinFd = line[1];
    options.stdoutFd = line[1];
    options.controllingTty = screen.slave();
    Child child = Spawn(options);
    close(line[1]);
    fcntl(line[0], F_SETFL, O_NONBLOCK);

    std::string received;
    ASSERT_TRUE(ReadUntil(line[0], received, "Press a key", 5000)) << received;
    double cpuBefore = ChildrenCpuSeconds();
    close(line[0]);
    int64_t closedAt = NowMs();
    EXPECT_EQ(WaitChild(child, 10000), 0) << ChildStderr(child);
    EXPECT_LT(NowMs() - closedAt, kDoorEndMs);
    EXPECT_LT(ChildrenCpuSeconds() - cpuBefore, kIdleCpuSeconds);
    EXPECT_EQ(LogErrors(site.Read("error.log")), std::vector<std::string>{"no carrier"});
    EXPECT_EQ(screen.Output(), "") << "the door drew on a terminal while its caller is on standard output";
    screen.ExpectRestored();
}

}  // namespace
