// The bulletin door's output as it reaches the caller over every kind of line
// it runs on (a pty, pipes and a socket on standard input and output, a
// telnet connection, a Unix socket the host listens on), with paging on and
// off; a caller who hangs up at the edge of one of the door's blocks; and a
// caller whose line takes nothing: the operator's F5, an attached viewer,
// and the time running out meanwhile.
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>

#include "platform/console/console_wire.h"
#include "tests/reliability/door_run.h"

namespace {

using namespace reliability;

const std::string kMore = "for More";
const std::string kPressKey = "Press a key";
const std::string kTimeUp = "You're outta time for today!";
const std::string kF5Xterm = "\x1b[15~";

enum class Kind { Pty, Pipes, StdioSocket, Telnet, SocketPath };

struct KindName {
    Kind kind;
    const char* name;
};
const KindName kKinds[] = {{Kind::Pty, "pty"},
                           {Kind::Pipes, "pipes on standard input and output"},
                           {Kind::StdioSocket, "socket on standard input and output"},
                           {Kind::Telnet, "telnet"},
                           {Kind::SocketPath, "Unix socket the host listens on"}};

// The door started with its caller on a line of the given kind; the test
// keeps the caller's ends.
struct LineRun {
    Kind kind;
    Installation site;
    PtyPair pty;
    int callerIn = -1, callerOut = -1;
    int listener = -1;
    std::string socketPath;
    Child child;
    std::string wire;

    explicit LineRun(Kind k) : kind(k) {}
    ~LineRun() {
        if (child.pid > 0) WaitChild(child, 100);
        if (kind == Kind::Pty) {
            ClosePty(pty);
        } else {
            if (callerIn >= 0) close(callerIn);
            if (callerOut >= 0 && callerOut != callerIn) close(callerOut);
        }
        if (listener >= 0) close(listener);
        if (!socketPath.empty()) unlink(socketPath.c_str());
    }

    void Start(const std::string& paging, const std::string& minutes, std::vector<std::string> env = {}) {
        site.Write("door.cfg", Layout1Config("caller.drp", "news.txt", "news.txt", paging, "0"));
        site.Write("caller.drp", Layout1Drop("COM1:", "ANN SMITH", minutes));
        SpawnOptions options;
        options.argv = {BulletinBinary(), "door.cfg"};
        options.cwd = site.dir;
        options.env = env;
        int doorIn = -1, doorOut = -1;
        switch (kind) {
            case Kind::Pty:
                pty = OpenRawPty();
                callerIn = callerOut = pty.master;
                options.env.push_back("DOOR_COM1=" + pty.slaveName);
                break;
            case Kind::Pipes: {
                int toDoor[2], fromDoor[2];
                ASSERT_EQ(pipe2(toDoor, O_CLOEXEC), 0);
                ASSERT_EQ(pipe2(fromDoor, O_CLOEXEC), 0);
                callerOut = toDoor[1];
                callerIn = fromDoor[0];
                doorIn = toDoor[0];
                doorOut = fromDoor[1];
                options.env.push_back("DOOR_COM1=stdio");
                break;
            }
            case Kind::StdioSocket:
            case Kind::Telnet: {
                int sv[2];
                ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
                callerIn = callerOut = sv[0];
                doorIn = doorOut = sv[1];
                options.env.push_back(kind == Kind::Telnet ? "DOOR_COM1=telnet" : "DOOR_COM1=stdio");
                break;
            }
            case Kind::SocketPath: {
                socketPath = site.Path("line.sock");
                listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
                sockaddr_un address{};
                address.sun_family = AF_UNIX;
                std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
                ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
                ASSERT_EQ(listen(listener, 1), 0);
                options.env.push_back("DOOR_COM1=" + socketPath);
                break;
            }
        }
        options.stdinFd = doorIn;
        options.stdoutFd = doorOut;
        child = Spawn(options);
        if (doorIn >= 0) close(doorIn);
        if (doorOut >= 0 && doorOut != doorIn) close(doorOut);
        if (kind == Kind::SocketPath) {
            pollfd p{listener, POLLIN, 0};
            ASSERT_EQ(poll(&p, 1, 5000), 1) << "the door never connected: " << ChildStderr(child);
            callerIn = callerOut = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            ASSERT_GE(callerIn, 0);
        }
        fcntl(callerIn, F_SETFL, fcntl(callerIn, F_GETFL) | O_NONBLOCK);
    }
    // What the caller's screen shows of the stream so far.
    std::string Seen() const { return kind == Kind::Telnet ? TelnetText(wire) : wire; }
    bool Await(const std::string& needle, int timeoutMs = 10000) {
        for (int64_t until = NowMs() + timeoutMs; NowMs() < until;) {
            if (Seen().find(needle) != std::string::npos) return true;
            ReadUntil(callerIn, wire, needle, 20);
        }
        return Seen().find(needle) != std::string::npos;
    }
    void Type(const std::string& keys) {
        EXPECT_TRUE(WaitUntilResting(child.pid)) << "the door never waited for input";
        ASSERT_EQ(write(callerOut, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }
    void HangUp() {
        if (kind == Kind::Pty) {
            close(pty.master);
            pty.master = -1;
            callerIn = callerOut = -1;
            return;
        }
        close(callerIn);
        if (callerOut != callerIn) close(callerOut);
        callerIn = callerOut = -1;
    }
};

// Whether the child has ended, without reaping it.
bool Ended(pid_t pid) {
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == pid;
}

size_t Count(const std::string& text, const std::string& needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

// The whole run on one kind of line: every more-prompt answered with Enter,
// the key prompt with a key; what the caller saw.
std::string WholeRun(Kind kind, bool paging, const std::string& bulletin) {
    LineRun run(kind);
    run.site.Write("news.txt", bulletin);
    run.Start(paging ? "Y" : "N", "45");
    if (run.child.pid < 0) return "";
    size_t prompts = 0;
    for (;;) {
        bool more = false, key = false;
        for (int64_t until = NowMs() + 10000; NowMs() < until && !more && !key;) {
            ReadUntil(run.callerIn, run.wire, kPressKey, 20);
            std::string seen = run.Seen();
            more = Count(seen, kMore) > prompts;
            key = seen.find(kPressKey) != std::string::npos;
        }
        if (key) break;
        if (!more) {
            ADD_FAILURE() << "no prompt after " << prompts << " pages";
            return run.Seen();
        }
        ++prompts;
        run.Type("\r");
    }
    run.Type("x");
    EXPECT_EQ(WaitChild(run.child, 10000), 0) << ChildStderr(run.child);
    ReadUntil(run.callerIn, run.wire, "never sent", 200);  // what the door sent last
    EXPECT_FALSE(run.site.Has("error.log")) << run.site.Read("error.log");
    return run.Seen();
}

// Every kind of line carries the same bytes: the bulletin whole (byte 255
// and telnet's own command bytes in it as text), the more-prompts where
// paging puts them, the key prompt and its erasing.
TEST(LineBlocksE2eTest, EveryKindOfLineCarriesTheSameBytes) {
    std::string bulletin = NumberedBulletin(900);  // 55800 bytes: several blocks
    bulletin.replace(bulletin.find("Line 0450"), 4, "\xff\xfe\xfd\xfb");
    for (bool paging : {false, true}) {
        SCOPED_TRACE(paging ? "paging" : "no paging");
        std::string first;
        for (const KindName& k : kKinds) {
            SCOPED_TRACE(k.name);
            std::string seen = WholeRun(k.kind, paging, bulletin);
            if (paging) {
                EXPECT_EQ(Count(seen, kMore), 900u / 22);
            } else {
                EXPECT_NE(seen.find(bulletin), std::string::npos) << "the bulletin did not arrive whole";
            }
            EXPECT_NE(seen.find(std::string(13, ' ') + std::string(13, '\b')), std::string::npos);
            if (first.empty()) {
                first = seen;
            } else {
                auto differ = std::mismatch(seen.begin(), seen.end(), first.begin(), first.end()).first;
                EXPECT_TRUE(seen == first)
                    << "differs from the pty's stream at byte " << differ - seen.begin();
            }
        }
    }
}

// A caller who hangs up where one of the door's blocks ends, or one byte
// after: the run ends as a carrier loss, at once, with one record. A
// session's blocks are the first byte alone, then blocks that double up to
// 16384 bytes, so they end after 2^k - 1 bytes, then every 16384 bytes.
TEST(LineBlocksE2eTest, AHangUpAtABlocksEdgeIsCarrierLoss) {
    constexpr size_t kBlock = 16384;
    for (Kind kind : {Kind::Pty, Kind::StdioSocket}) {
        for (size_t cut : {size_t{255}, kBlock - 1, kBlock, 2 * kBlock - 1, 3 * kBlock - 1, 3 * kBlock}) {
            SCOPED_TRACE(std::string(kind == Kind::Pty ? "pty" : "socket") + ", hang-up after " +
                         std::to_string(cut));
            LineRun run(kind);
            run.site.Write("news.txt", NumberedBulletin(900));
            run.Start("N", "45");
            std::string got;
            char chunk[4096];
            for (int64_t until = NowMs() + 10000; got.size() < cut && NowMs() < until;) {
                pollfd p{run.callerIn, POLLIN, 0};
                if (poll(&p, 1, 100) <= 0) continue;
                ssize_t n = read(run.callerIn, chunk, std::min(sizeof chunk, cut - got.size()));
                if (n > 0) got.append(chunk, static_cast<size_t>(n));
            }
            ASSERT_EQ(got.size(), cut);
            run.HangUp();
            int64_t hungUp = NowMs();
            EXPECT_EQ(WaitChild(run.child, 5000), 0) << ChildStderr(run.child);
            EXPECT_LT(NowMs() - hungUp, 1000);
            EXPECT_EQ(LogErrors(run.site.Read("error.log")), std::vector<std::string>{"no carrier"});
        }
    }
}

// A caller whose line takes nothing in the middle of the bulletin: the door
// sleeps in its write, the operator's screen shows the bulletin so far, and
// F5 on the operator's keyboard ends the session at once, as at a prompt.
TEST(LineBlocksE2eTest, F5DuringAStalledWriteEndsTheSession) {
    OperatorTerminal screen;
    PtyPair caller = OpenRawPty();
    Installation site;
    site.Write("news.txt", NumberedBulletin(900));
    site.Write("door.cfg", Layout1Config("caller.drp", "news.txt", "news.txt", "N", "0"));
    site.Write("caller.drp", Layout1Drop("COM1:", "ANN SMITH", "45"));
    Child child = StartDoor(BulletinBinary(), site, "door.cfg", caller.slaveName, &screen);
    std::string got;
    ASSERT_TRUE(ReadUntil(caller.master, got, "Line 0001", 5000));
    // The caller reads no more: the line fills and the door waits in its write.
    ASSERT_TRUE(WaitUntilResting(child.pid));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // The screen shows the bulletin as far as the door has got, far past
    // what the caller has read.
    int last = 0;
    std::string shown = screen.Output();
    std::regex number("Line ([0-9]{4})");
    for (std::sregex_iterator it(shown.begin(), shown.end(), number), end; it != end; ++it)
        last = std::max(last, std::stoi((*it)[1]));
    EXPECT_GT(last, 100) << "the operator's screen got no frames";
    ASSERT_FALSE(Ended(child.pid)) << "the door ended while its caller stalled";
    screen.Type(kF5Xterm);
    int64_t kicked = NowMs();
    EXPECT_EQ(WaitChild(child, 5000), 0) << ChildStderr(child);
    EXPECT_LT(NowMs() - kicked, 1000);
    EXPECT_FALSE(site.Has("error.log")) << site.Read("error.log");
    screen.ExpectRestored();
    ClosePty(caller);
}

// A headless door whose caller's line takes nothing still serves its
// console: a viewer that attaches then gets a frame at once, and its F5 ends
// the session.
TEST(LineBlocksE2eTest, AViewerDuringAStalledWriteSeesTheScreenAndCanKick) {
    PtyPair caller = OpenRawPty();
    Installation site;
    std::string consoleDir = site.Path("console");
    ASSERT_EQ(mkdir(consoleDir.c_str(), 0700), 0);
    site.Write("news.txt", NumberedBulletin(900));
    site.Write("door.cfg", Layout1Config("caller.drp", "news.txt", "news.txt", "N", "0"));
    site.Write("caller.drp", Layout1Drop("COM1:", "ANN SMITH", "45"));
    Child child = StartDoor(BulletinBinary(), site, "door.cfg", caller.slaveName, nullptr,
                            {"DOOR_CONSOLE_DIR=" + consoleDir});
    std::string got;
    ASSERT_TRUE(ReadUntil(caller.master, got, "Line 0001", 5000));
    ASSERT_TRUE(WaitUntilResting(child.pid));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    std::string path = consoleDir + "/" + std::to_string(child.pid) + ".sock";
    int viewer = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    ASSERT_EQ(connect(viewer, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << path;
    const std::string hello = ConsoleWireHelloMessage(kConsoleHelloAttach);
    ASSERT_EQ(send(viewer, hello.data(), hello.size(), MSG_NOSIGNAL), static_cast<ssize_t>(hello.size()));
    std::string frame = ReadQuiet(viewer, 200, 2000);
    EXPECT_GT(frame.size(), 1000u) << "the viewer got no frame while the caller's line was stalled";

    const std::string f5 = ConsoleWireKeyMessage(std::string("\0\x3f", 2));
    ASSERT_EQ(send(viewer, f5.data(), f5.size(), MSG_NOSIGNAL), static_cast<ssize_t>(f5.size()));
    int64_t kicked = NowMs();
    EXPECT_EQ(WaitChild(child, 5000), 0) << ChildStderr(child);
    EXPECT_LT(NowMs() - kicked, 1000);
    EXPECT_FALSE(site.Has("error.log")) << site.Read("error.log");
    close(viewer);
    ClosePty(caller);
}

// The caller's time runs out while the line takes nothing: a caller who reads
// slowly still gets the time-up text, and one who has stopped reading holds
// the end for a few seconds at most. Either way "time expired" is logged.
TEST(LineBlocksE2eTest, TheTimeUpTextReachesASlowReader) {
    for (bool reads : {true, false}) {
        SCOPED_TRACE(reads ? "reads 4000 bytes a second" : "has stopped reading");
        LineRun run(Kind::Pty);
        run.site.Write("news.txt", NumberedBulletin(900));
        run.Start("N", "0");  // no whole minute left: the time is up at the first look
        // The bulletin begins; or, when the line filled before the caller
        // read its first line, the time-up has flushed it and the text came
        // in its place.
        for (int64_t until = NowMs() + 5000; NowMs() < until;) {
            if (run.Seen().find("Line 0001") != std::string::npos ||
                run.Seen().find(kTimeUp) != std::string::npos)
                break;
            ReadUntil(run.callerIn, run.wire, "Line 0001", 20);
        }
        ASSERT_TRUE(run.Seen().find("Line 0001") != std::string::npos ||
                    run.Seen().find(kTimeUp) != std::string::npos)
            << run.wire;
        int64_t stalled = NowMs();
        char chunk[400];
        while (!Ended(run.child.pid) && NowMs() - stalled < 15000) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (!reads) continue;
            ssize_t n = read(run.callerIn, chunk, sizeof chunk);
            if (n > 0) run.wire.append(chunk, static_cast<size_t>(n));
        }
        EXPECT_EQ(WaitChild(run.child, 100), 0) << ChildStderr(run.child);
        EXPECT_LT(NowMs() - stalled, 8000) << "the end waited too long for the caller";
        // What the line took before the end is still there to read.
        ReadUntil(run.callerIn, run.wire, kTimeUp, 2000);
        if (reads) {
            EXPECT_NE(run.wire.find(kTimeUp), std::string::npos) << "the time-up text never arrived";
        }
        EXPECT_EQ(LogErrors(run.site.Read("error.log")), std::vector<std::string>{"time expired"});
    }
}

}  // namespace
