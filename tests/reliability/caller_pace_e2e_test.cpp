// A caller who reads slowly, or stops for a while and reads on, on a pty and
// on a socket: at a normal end every byte the door printed arrives; the door
// runs only a short queue ahead of the caller on a socket; the time-up text
// is the last thing a slow reader reads; F5 drops what the caller has not
// read; and a hang-up signal ends the door at once wherever it waits, as
// carrier loss.
#include <linux/sockios.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <memory>

#include "platform/console/console_wire.h"
#include "tests/reliability/door_run.h"

namespace {

using namespace reliability;

const std::string kTimeUp = "You're outta time for today!";
const std::string kF5Xterm = "\x1b[15~";
// The most the kernel may hold for a stalled caller on a socket: a few KB.
constexpr int kSocketQueueBound = 8192;

enum class Line { Pty, StdioSocket, Telnet, SocketPath };

// Whether the child has ended, without reaping it.
bool Ended(pid_t pid) {
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == pid;
}

const char* LineName(Line line) {
    switch (line) {
        case Line::Pty:
            return "pty";
        case Line::StdioSocket:
            return "socket on standard input and output";
        case Line::Telnet:
            return "telnet on standard input and output";
        case Line::SocketPath:
            return "Unix socket the host listens on";
    }
    return "";
}

// The bulletin door with its caller on a line of the given kind, drawing on
// an operator's terminal; the test is the caller.
struct PacedRun {
    Line line;
    Installation site;
    OperatorTerminal screen;
    PtyPair pty;
    int caller = -1;
    int listener = -1;
    Child child;
    std::string wire;
    size_t readAtRecord = std::string::npos;

    explicit PacedRun(Line kind) : line(kind) {}
    ~PacedRun() {
        if (child.pid > 0) WaitChild(child, 100);
        if (line == Line::Pty) {
            ClosePty(pty);
        } else if (caller >= 0) {
            close(caller);
        }
        if (listener >= 0) close(listener);
    }

    void Start(const std::string& bulletin, const std::string& paging, const std::string& delay,
               const std::string& minutes, const std::vector<std::string>& env = {}) {
        site.Write("news.txt", bulletin);
        site.Write("door.cfg", Layout1Config("caller.drp", "news.txt", "news.txt", paging, delay));
        site.Write("caller.drp", Layout1Drop("COM1:", "ANN SMITH", minutes));
        SpawnOptions options;
        options.argv = {BulletinBinary(), "door.cfg"};
        options.cwd = site.dir;
        options.env = {"TERM=xterm-256color"};
        options.env.insert(options.env.end(), env.begin(), env.end());
        options.controllingTty = screen.slave();
        options.stdinFd = options.stdoutFd = screen.slave();
        int door = -1;
        if (line == Line::Pty) {
            pty = OpenRawPty();
            caller = pty.master;
            options.env.push_back("DOOR_COM1=" + pty.slaveName);
        } else if (line == Line::StdioSocket || line == Line::Telnet) {
            int sv[2];
            ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
            caller = sv[0];
            door = sv[1];
            options.stdinFd = options.stdoutFd = door;
            options.env.push_back(line == Line::Telnet ? "DOOR_COM1=telnet" : "DOOR_COM1=stdio");
        } else {
            std::string path = site.Path("line.sock");
            listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
            ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
            ASSERT_EQ(listen(listener, 1), 0);
            options.env.push_back("DOOR_COM1=" + path);
        }
        child = Spawn(options);
        if (door >= 0) close(door);
        if (listener >= 0) {
            pollfd p{listener, POLLIN, 0};
            ASSERT_EQ(poll(&p, 1, 5000), 1) << "the door never connected: " << ChildStderr(child);
            caller = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            ASSERT_GE(caller, 0);
        }
        fcntl(caller, F_SETFL, fcntl(caller, F_GETFL) | O_NONBLOCK);
    }
    bool Await(const std::string& needle, int timeoutMs = 10000) {
        return ReadUntil(caller, wire, needle, timeoutMs);
    }
    // Bytes the kernel holds that the caller has not read.
    int Unread() const {
        int unread = -1;
        ioctl(caller, FIONREAD, &unread);
        return unread;
    }
    // Reads at most `bytes` every tenth of a second until the door has ended
    // and nothing more comes. Notes how much had been read when error.log
    // first showed a record.
    void ReadPaced(size_t bytes, int maxMs) {
        std::vector<char> chunk(bytes);
        int64_t until = NowMs() + maxMs, ended = -1;
        while (NowMs() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (readAtRecord == std::string::npos && site.Has("error.log")) readAtRecord = wire.size();
            ssize_t n = read(caller, chunk.data(), chunk.size());
            if (n > 0) {
                wire.append(chunk.data(), static_cast<size_t>(n));
                continue;
            }
            if (n == 0 || (errno != EAGAIN && errno != EINTR)) return;  // EOF, or EIO on a pty
            if (ended < 0 && Ended(child.pid)) ended = NowMs();
            if (ended >= 0 && NowMs() - ended > 1000) return;
        }
    }
    // Reads everything that comes until the door has ended and the line is quiet.
    void ReadToEnd(int maxMs) { ReadPaced(65536, maxMs); }
};

// A caller who reads the first line, stops for 15 s and reads on: a normal
// end waits for every byte, however long the caller keeps it waiting. On a
// socket the kernel meanwhile holds only a few KB the caller has not read.
void RunStallThenReadOn(Line line) {
    SCOPED_TRACE(LineName(line));
    PacedRun run(line);
    // 31000 bytes: more than a pty holds (15 to 20 KB), so the door still
    // has a part to send when it comes to its end.
    std::string bulletin = NumberedBulletin(500);
    run.Start(bulletin, "N", "1", "45");
    ASSERT_TRUE(run.Await("Line 0001", 5000)) << run.wire;
    int64_t stalled = NowMs();
    int most = 0;
    while (NowMs() - stalled < 15000) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        most = std::max(most, run.Unread());
    }
    if (line != Line::Pty) {
        EXPECT_GT(most, 0);
        EXPECT_LE(most, kSocketQueueBound) << "the door ran far ahead of a caller who had stopped";
    }
    run.ReadToEnd(20000);
    EXPECT_NE(run.wire.find(bulletin), std::string::npos)
        << "the bulletin did not arrive whole: " << run.wire.size() << " bytes";
    EXPECT_EQ(WaitChild(run.child, 5000), 0) << ChildStderr(run.child);
    EXPECT_FALSE(run.site.Has("error.log")) << run.site.Read("error.log");
    run.screen.ExpectRestored();
}

TEST(CallerPaceTest, StalledThenReadingOnAPtyGetsEveryByte) { RunStallThenReadOn(Line::Pty); }
TEST(CallerPaceTest, StalledThenReadingOnASocketGetsEveryByte) { RunStallThenReadOn(Line::StdioSocket); }
TEST(CallerPaceTest, StalledThenReadingOnAConnectedSocketGetsEveryByte) {
    RunStallThenReadOn(Line::SocketPath);
}

// A caller reading 400 bytes a second whose time runs out while the door is
// held by the line (no whole minute left: the first wait for the caller
// finds the time up): the time-up text is the last thing the caller reads,
// after no more than the few KB the line held when the time ran out (the
// record is written as the text goes out).
void RunSlowReaderThroughTimeUp(Line line, size_t heldAtMost) {
    SCOPED_TRACE(LineName(line));
    PacedRun run(line);
    run.Start(NumberedBulletin(900), "N", "0", "0");
    run.ReadPaced(40, 60000);
    ASSERT_GE(run.wire.size(), kTimeUp.size()) << run.wire;
    EXPECT_EQ(run.wire.substr(run.wire.size() - kTimeUp.size()), kTimeUp)
        << "the caller's last bytes: " << run.wire.substr(run.wire.size() - 80);
    ASSERT_NE(run.readAtRecord, std::string::npos);
    EXPECT_LE(run.wire.size() - run.readAtRecord, heldAtMost + kTimeUp.size() + 40)
        << "the caller read that much of the bulletin after the time ran out";
    EXPECT_EQ(WaitChild(run.child, 5000), 0) << ChildStderr(run.child);
    EXPECT_EQ(LogErrors(run.site.Read("error.log")), std::vector<std::string>{"time expired"});
}

// A pty's reading side holds up to 4 KB that no flush reaches.
TEST(CallerPaceTest, SlowReaderOnAPtyReadsTheTimeUpTextLast) { RunSlowReaderThroughTimeUp(Line::Pty, 4096); }
TEST(CallerPaceTest, SlowReaderOnASocketReadsTheTimeUpTextLast) {
    RunSlowReaderThroughTimeUp(Line::StdioSocket, kSocketQueueBound);
}

// F5 while the caller has stopped reading ends the session at once, and what
// the caller had not read yet is dropped: on a pty its queue is flushed, so
// the caller gets at most what the pty's reading side already holds.
TEST(CallerPaceTest, F5DuringAStallDropsWhatTheCallerHasNotRead) {
    PacedRun run(Line::Pty);
    run.Start(NumberedBulletin(900), "N", "0", "45");
    ASSERT_TRUE(run.Await("Line 0001", 5000)) << run.wire;
    ASSERT_TRUE(WaitUntilResting(run.child.pid));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    size_t before = run.wire.size();
    run.screen.Type(kF5Xterm);
    int64_t kicked = NowMs();
    EXPECT_EQ(WaitChild(run.child, 5000), 0) << ChildStderr(run.child);
    EXPECT_LT(NowMs() - kicked, 1000);
    run.ReadToEnd(5000);
    // A pty's reading side holds at most 4 KB of its own, beyond the flush.
    EXPECT_LE(run.wire.size() - before, 4096u) << "the caller got what it had not read before F5";
    EXPECT_FALSE(run.site.Has("error.log")) << run.site.Read("error.log");
}

// The highest bulletin line number a viewer's screen shows, from the bytes
// the door sent the viewer.
int LastLineOnViewer(const std::string& bytes) {
    auto model = std::make_unique<ConsoleModelRecord>();
    auto decoder = std::make_unique<ConsoleWireDecoder>();
    for (char byte : bytes) {
        ConsoleWireAction action = ConsoleWireStep(*decoder, static_cast<uint8_t>(byte));
        if (action == ConsoleWireAction::Row || action == ConsoleWireAction::Cursor)
            ConsoleWireApply(*decoder, action, *model);
    }
    int last = 0;
    std::regex number("Line ([0-9]{4})");
    for (const auto& row : model->cells) {
        std::string text;
        for (const ConsoleCell& cell : row) text += static_cast<char>(cell.ch);
        for (std::sregex_iterator it(text.begin(), text.end(), number), end; it != end; ++it)
            last = std::max(last, std::stoi((*it)[1]));
    }
    return last;
}

// A viewer attached while the caller on a socket has stopped reading sees the
// screen only a few KB ahead of what the caller has read, and its F5 ends
// the session at once (on a telnet line too, where the door keeps the rest
// of a command it had begun).
void RunViewerDuringAStall(Line line) {
    SCOPED_TRACE(LineName(line));
    PacedRun run(line);
    std::string consoleDir = run.site.Path("console");
    ASSERT_EQ(mkdir(consoleDir.c_str(), 0700), 0);
    run.Start(NumberedBulletin(900), "N", "0", "45", {"DOOR_CONSOLE_DIR=" + consoleDir});
    ASSERT_TRUE(run.Await("Line 0001", 5000)) << run.wire;
    ASSERT_TRUE(WaitUntilResting(run.child.pid));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    std::string path = consoleDir + "/" + std::to_string(run.child.pid) + ".sock";
    int viewer = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    ASSERT_EQ(connect(viewer, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << path;
    const std::string hello = ConsoleWireHelloMessage(kConsoleHelloAttach);
    ASSERT_EQ(send(viewer, hello.data(), hello.size(), MSG_NOSIGNAL), static_cast<ssize_t>(hello.size()));
    int shown = LastLineOnViewer(ReadQuiet(viewer, 200, 2000));
    ASSERT_GT(shown, 0) << "the viewer's screen shows no bulletin line";
    // Each bulletin line is 62 bytes; the caller has read up to its last byte.
    long read = static_cast<long>(run.wire.size() - run.wire.find("Line 0001"));
    long ahead = shown * 62L - read;
    EXPECT_LE(ahead, 12288) << "the viewer shows line " << shown << ", the caller has read " << read
                            << " bytes of the bulletin";

    const std::string f5 = ConsoleWireKeyMessage(std::string("\0\x3f", 2));
    ASSERT_EQ(send(viewer, f5.data(), f5.size(), MSG_NOSIGNAL), static_cast<ssize_t>(f5.size()));
    int64_t kicked = NowMs();
    EXPECT_EQ(WaitChild(run.child, 5000), 0) << ChildStderr(run.child);
    EXPECT_LT(NowMs() - kicked, 1000);
    EXPECT_FALSE(run.site.Has("error.log")) << run.site.Read("error.log");
    close(viewer);
}

TEST(CallerPaceTest, AViewerDuringAStallIsOnlyAFewKBAheadOfTheCaller) {
    RunViewerDuringAStall(Line::StdioSocket);
    RunViewerDuringAStall(Line::Telnet);
}

// A hang-up signal (the BBS telling the door its caller has gone) ends the
// door at once wherever it waits: one "no carrier" record, exit 0.
TEST(CallerPaceTest, HangUpSignalEndsTheDoorAtOnceWhereverItWaits) {
    struct Case {
        const char* name;
        int lines;
        std::string paging, delay, await;
        bool stall;  // the caller stops reading after the first line
    };
    const Case cases[] = {
        {"in the delay after the bulletin", 5, "N", "20", "Line 0005", false},
        {"at the key prompt", 5, "N", "0", "Press a key", false},
        {"at the more-prompt", 40, "Y", "0", "for More", false},
        {"in the middle of the bulletin", 900, "N", "0", "Line 0001", true},
        {"in the end's wait for a caller who stopped", 500, "N", "1", "Line 0001", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PacedRun run(Line::Pty);
        run.Start(NumberedBulletin(c.lines), c.paging, c.delay, "45");
        ASSERT_TRUE(run.Await(c.await, 5000)) << run.wire;
        ASSERT_TRUE(WaitUntilResting(run.child.pid));
        if (c.stall) std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        ASSERT_FALSE(Ended(run.child.pid));
        int64_t sent = NowMs();
        kill(run.child.pid, SIGHUP);
        EXPECT_EQ(WaitChild(run.child, 5000), 0) << ChildStderr(run.child);
        EXPECT_LT(NowMs() - sent, 1000) << "the door did not end promptly";
        EXPECT_EQ(LogErrors(run.site.Read("error.log")), std::vector<std::string>{"no carrier"});
        run.screen.ExpectRestored();
    }
}

// The caller hanging up while a normal end waits for it to read on ends the
// run at once as a lost carrier: what it had not taken is lost with it.
TEST(CallerPaceTest, HangingUpWhileTheEndWaitsIsACarrierLoss) {
    PacedRun run(Line::Pty);
    run.Start(NumberedBulletin(500), "N", "1", "45");
    ASSERT_TRUE(run.Await("Line 0001", 5000)) << run.wire;
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));  // the bulletin shown, the pause over
    ASSERT_TRUE(WaitUntilResting(run.child.pid));
    ASSERT_FALSE(Ended(run.child.pid));
    close(run.pty.master);
    run.pty.master = run.caller = -1;
    int64_t hungUp = NowMs();
    EXPECT_EQ(WaitChild(run.child, 5000), 0) << ChildStderr(run.child);
    EXPECT_LT(NowMs() - hungUp, 1000) << "the end went on waiting for a caller who had gone";
    EXPECT_EQ(LogErrors(run.site.Read("error.log")), std::vector<std::string>{"no carrier"});
}

}  // namespace
