// A caller who stops reading in the middle of the bulletin (a slow link, a
// paused terminal, a client that paces itself to a modem's speed) on a pty,
// on pipes and on a telnet connection: the door waits for as long as the
// line is up, without spinning, and when the caller reads again every byte
// arrives, then the prompt. No record is logged and the run ends with 0.
#include <sys/socket.h>
#include <sys/wait.h>

#include "tests/reliability/door_run.h"

namespace {

using namespace reliability;

constexpr int kStallMs = 3000;
constexpr long kStallCpuTicks = 30;  // 0.3 s of CPU in 3 s: far above a door that sleeps

enum class LineKind { Pty, Pipes, Telnet };

void RunSlowReader(LineKind kind) {
    Installation site;
    OperatorTerminal screen;
    std::string bulletin = NumberedBulletin(900);  // 55800 bytes: more than any of the lines buffers
    bulletin.replace(bulletin.find("Line 0450"), 4, "\xff\xfe\xfd\xfb");  // telnet's own bytes, as text
    site.Write("news.txt", bulletin);
    site.Write("door.cfg", Layout1Config("caller.drp", "news.txt", "news.txt", "N", "0"));
    site.Write("caller.drp", Layout1Drop("COM1:", "ANN SMITH", "45"));

    PtyPair pty;
    int callerIn = -1, callerOut = -1;
    SpawnOptions options;
    options.argv = {BulletinBinary(), "door.cfg"};
    options.cwd = site.dir;
    options.env = {"TERM=xterm-256color"};
    options.controllingTty = screen.slave();
    int doorIn = -1, doorOut = -1;
    if (kind == LineKind::Pty) {
        pty = OpenRawPty();
        callerIn = callerOut = pty.master;
        options.env.push_back("DOOR_COM1=" + pty.slaveName);
        options.stdinFd = options.stdoutFd = screen.slave();
    } else if (kind == LineKind::Pipes) {
        int toDoor[2], fromDoor[2];
        ASSERT_EQ(pipe2(toDoor, O_CLOEXEC), 0);
        ASSERT_EQ(pipe2(fromDoor, O_CLOEXEC), 0);
        fcntl(fromDoor[1], F_SETPIPE_SZ, 4096);
        callerOut = toDoor[1];
        callerIn = fromDoor[0];
        doorIn = toDoor[0];
        doorOut = fromDoor[1];
        options.env.push_back("DOOR_COM1=stdio");
    } else {
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
        int small = 4096;
        setsockopt(sv[1], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
        setsockopt(sv[0], SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        callerIn = callerOut = sv[0];
        doorIn = doorOut = sv[1];
        options.env.push_back("DOOR_COM1=telnet");
    }
    if (doorIn >= 0) {
        options.stdinFd = doorIn;
        options.stdoutFd = doorOut;
    }
    Child child = Spawn(options);
    if (doorIn >= 0) close(doorIn);
    if (doorOut >= 0 && doorOut != doorIn) close(doorOut);
    fcntl(callerIn, F_SETFL, O_NONBLOCK);

    std::string wire;
    ASSERT_TRUE(ReadUntil(callerIn, wire, "Line 0001", 5000)) << wire;
    // The caller stops reading; the door is held by its write, asleep.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    long cpu = ProcessCpuTicks(child.pid);
    std::this_thread::sleep_for(std::chrono::milliseconds(kStallMs));
    EXPECT_LT(ProcessCpuTicks(child.pid) - cpu, kStallCpuTicks)
        << "the door spins while its reader has stopped";
    int status = 0;
    ASSERT_EQ(waitpid(child.pid, &status, WNOHANG), 0)
        << "the door ended while its reader had stopped: " << ChildStderr(child);

    EXPECT_TRUE(ReadUntil(callerIn, wire, "Press a key", 20000)) << "no prompt after the bulletin";
    std::string seen = kind == LineKind::Telnet ? TelnetText(wire) : wire;
    EXPECT_NE(seen.find(bulletin), std::string::npos) << "the bulletin did not arrive whole";
    EXPECT_TRUE(WaitUntilResting(child.pid));
    ASSERT_EQ(write(callerOut, "x", 1), 1);
    EXPECT_TRUE(ReadUntil(callerIn, wire, std::string(13, ' ') + std::string(13, '\b'), 5000))
        << "the prompt was not erased";
    EXPECT_EQ(WaitChild(child, 10000), 0) << ChildStderr(child);
    EXPECT_EQ(ChildStderr(child), "");
    EXPECT_FALSE(site.Has("error.log")) << site.Read("error.log");
    if (kind == LineKind::Pty) {
        EXPECT_TRUE(screen.WasDrawnOn());
        ClosePty(pty);
    } else {
        close(callerIn);
        if (callerOut != callerIn) close(callerOut);
    }
    screen.ExpectRestored();
}

}  // namespace

TEST(SlowReaderTest, OnAPty) { RunSlowReader(LineKind::Pty); }
TEST(SlowReaderTest, OnPipes) { RunSlowReader(LineKind::Pipes); }
TEST(SlowReaderTest, OnTelnet) { RunSlowReader(LineKind::Telnet); }
