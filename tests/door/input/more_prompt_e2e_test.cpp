// The more-prompt through a real bridge of telnet callers onto a pty: the
// door on one end of a pty pair (socat), ser2net on the other end serving it
// over telnet, and busybox telnet as the caller's client. Enter and "S" with
// Enter typed together arrive in bursts of several bytes and must answer.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/reliability/door_run.h"
#include "tests/support/drop_text.h"
#include "tests/support/files_text.h"
#include "tests/support/pty_process.h"

namespace {

using reliability::Installation;
using reliability::Layout1Drop;
using reliability::NumberedBulletin;

// Also false for a file that exists but that this user may not execute, so the test is then
// skipped instead of failing at a Spawn.
bool Installed(const char* path) { return access(path, X_OK) == 0; }

// Sends SIGTERM, then gives the helper up to 2 seconds to end. Setting pid to -1 makes a second
// call on the same child do nothing.
void Stop(Child& child) {
    // Must come before kill, which takes 0 as the whole process group and -1 as every process it
    // may signal.
    if (child.pid <= 0) return;
    kill(child.pid, SIGTERM);
    WaitChild(child, 2000);
    child.pid = -1;
}

// Polls every 5 ms until the deadline. exists() follows symbolic links, so a link counts only once
// the device it points to is there.
bool WaitForPath(const std::string& path, int ms) {
    for (int64_t until = NowMs() + ms; NowMs() < until; usleep(5000))
        if (std::filesystem::exists(path)) return true;
    return false;
}

TEST(MorePromptE2eTest, ThroughSer2netAndBusyboxTelnet) {
    if (!Installed("/usr/sbin/ser2net") || !Installed("/bin/busybox") || !Installed("/usr/bin/socat"))
        GTEST_SKIP() << "needs ser2net, busybox and socat";
    Installation site;
    site.Write("door.cfg",
               DosLines({"caller.drp", "1", "1", "4", "38400", "5", "60", "news.txt", "news.txt", "Y", "0"}));
    site.Write("caller.drp", Layout1Drop("COM1:", "ANN SMITH", "45"));
    site.Write("news.txt", NumberedBulletin(50));
    const std::string doorEnd = site.Path("door-pty"), bridgeEnd = site.Path("bridge-pty");
    // Gives 20000 to 39999, so test processes running side by side seldom share a port: pid 45678
    // gets 25678.
    const int port = 20000 + getpid() % 20000;

    SpawnOptions pair;
    pair.argv = {"/usr/bin/socat", "pty,rawer,link=" + doorEnd, "pty,rawer,link=" + bridgeEnd};
    Child socat = Spawn(pair);
    // ser2net and the door open these links by name, so both must exist before either is started.
    ASSERT_TRUE(WaitForPath(doorEnd, 3000) && WaitForPath(bridgeEnd, 3000)) << ChildStderr(socat);

    SpawnOptions bridge;
    // The whole YAML configuration travels in one argument. Each # stands where a line would end,
    // so the two blanks after it are the indentation of the next key.
    bridge.argv = {"/usr/sbin/ser2net",
                   "-n",
                   "-u",
                   "-P",
                   site.Path("ser2net.pid"),
                   "-Y",
                   "connection: &door#  accepter: telnet,tcp,127.0.0.1," + std::to_string(port) +
                       "#  connector: serialdev," + bridgeEnd + ",38400n81,local"};
    Child ser2net = Spawn(bridge);

    // The caller's telnet client, on a terminal of its own.
    PtyPair terminal = OpenRawPty();
    SpawnOptions client;
    client.argv = {"/bin/busybox", "telnet", "127.0.0.1", std::to_string(port)};
    client.stdinFd = client.stdoutFd = terminal.slave;
    client.controllingTty = terminal.slave;
    Child telnet;
    std::string screen;
    // ser2net may not be listening yet, and a refused client exits at once. A client still running
    // after 200 ms counts as connected; one that has ended is reaped by waitpid, its pid set to
    // -1, and another is spawned until 3 seconds are over.
    for (int64_t until = NowMs() + 3000; NowMs() < until;) {
        telnet = Spawn(client);
        usleep(200000);
        int status = 0;
        if (waitpid(telnet.pid, &status, WNOHANG) == 0) break;  // still running: connected
        telnet.pid = -1;
    }
    ASSERT_GT(telnet.pid, 0) << "busybox telnet could not connect to ser2net: " << ChildStderr(ser2net);

    SpawnOptions doorOptions;
    doorOptions.argv = {BulletinBinary(), "door.cfg"};
    doorOptions.cwd = site.dir;
    // The drop file names COM1:, and this variable ties that port to the socat end. The door runs
    // in the site directory because door.cfg and the files it names are relative paths.
    doorOptions.env = {"DOOR_COM1=" + doorEnd};
    Child door = Spawn(doorOptions);

    EXPECT_TRUE(ReadUntil(terminal.master, screen, "for More", 8000))
        << screen << ChildStderr(door) << ChildStderr(ser2net) << ChildStderr(socat);
    EXPECT_EQ(screen.find("Line 0023"), std::string::npos);
    // A key that arrives before the prompt is waiting can be discarded as typed ahead, so each key
    // is sent only once the door has come to rest.
    EXPECT_TRUE(reliability::WaitUntilResting(door.pid));
    ASSERT_EQ(write(terminal.master, "\r", 1), 1);  // Enter
    EXPECT_TRUE(ReadUntil(terminal.master, screen, "Line 0044", 5000)) << "Enter did not page: " << screen;
    EXPECT_TRUE(ReadUntil(terminal.master, screen, "for More", 5000));
    EXPECT_TRUE(reliability::WaitUntilResting(door.pid));
    // One write keeps the two bytes together. The S answers the more-prompt and the Enter must not
    // answer the keypress prompt that follows, which is why the door must rest again before x is
    // sent.
    ASSERT_EQ(write(terminal.master, "S\r", 2), 2);  // S and Enter, as a line-mode client sends them
    EXPECT_TRUE(ReadUntil(terminal.master, screen, "Press a key", 5000)) << "S did not stop: " << screen;
    EXPECT_EQ(screen.find("Line 0045"), std::string::npos) << "the bulletin went on after S";
    EXPECT_TRUE(reliability::WaitUntilResting(door.pid));
    ASSERT_EQ(write(terminal.master, "x", 1), 1);
    EXPECT_EQ(WaitChild(door, 5000), 0) << ChildStderr(door);

    Stop(telnet);
    Stop(ser2net);
    Stop(socat);
    ClosePty(terminal);
}

}  // namespace
