// A hostile telnet client against a real door on a loopback connection, as
// a telnet service runs it (the connection as standard input and output):
// floods of option requests while it reads nothing, a start of compression
// followed by compressed zeros, a key flood at a line prompt, and
// subnegotiations too long or without end. Each time the door's memory stays
// flat (read from /proc while the client goes on), it does not spin while
// the client holds it back, none of the hostile bytes come out as keys, the
// caller's next line still answers the prompt, and the hang-up at the end is
// one "no carrier" with exit code 0. The door runs under a memory limit, so
// that a queue that grows ends in an allocation failure rather than in
// swapping (not under AddressSanitizer, which needs its shadow memory).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <functional>

#include "tests/reliability/door_run.h"
#include "tests/support/deflate_text.h"

namespace {

using namespace reliability;

constexpr int kFloodMs = 2000;            // how long the client keeps sending
constexpr size_t kFloodMost = 64u << 20;  // and sends at most this much
constexpr long kMemoryGrowthKb =
    8 * 1024;  // far above the door's bounded queues, far below a queue that grows
constexpr int kStallMs = 1000;
constexpr int64_t kStallCpuMs = 200;  // a door held back by its client sleeps
constexpr int64_t kHangUpNoticedMs = 3000;
constexpr int64_t kCatchUpMs = 3000;  // to answer every request held back, then the caller's line
constexpr int kBufferBytes = 65536;   // the connection's own buffers, kept small so a run stays short

constexpr const char* kPrlimit = "/usr/bin/prlimit";
constexpr long kAddressSpaceMb = 64;  // ten times what the door maps at rest
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
constexpr bool kSanitized = __has_feature(address_sanitizer);
#else
constexpr bool kSanitized = false;
#endif

constexpr char IAC = '\xff', SB = '\xfa', SE = '\xf0', DO = '\xfd', WILL = '\xfb';
constexpr char NAWS = '\x1f', COMPRESS2 = '\x56';

// The peak of the process's resident memory so far, in kB; -1 when unknown.
long PeakMemoryKb(pid_t pid) {
    std::istringstream status(ReadWholeFile("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

// Everything the door has sent that the client has not read yet.
std::string TakeWaiting(int fd) {
    std::string got;
    char chunk[65536];
    for (ssize_t n; (n = read(fd, chunk, sizeof chunk)) > 0;) got.append(chunk, static_cast<size_t>(n));
    return got;
}

// The connection as the door has it (its standard input and output) and as
// the client has it (non-blocking): one socket each, or two pipes.
struct Connection {
    int doorIn = -1, doorOut = -1;
    int clientIn = -1, clientOut = -1;
};

enum class Line { Socket, Pipes };

// Sleeps until the client can send, or read when it reads.
void AwaitClient(const Connection& line, bool reads) {
    pollfd p[2] = {{line.clientOut, POLLOUT, 0}, {line.clientIn, POLLIN, 0}};
    poll(p, reads ? 2 : 1, 10);
}

Connection ConnectPipes() {
    int toDoor[2], fromDoor[2];
    if (pipe2(toDoor, O_CLOEXEC) != 0 || pipe2(fromDoor, O_CLOEXEC) != 0) ADD_FAILURE() << "pipe";
    Connection c{toDoor[0], fromDoor[1], fromDoor[0], toDoor[1]};
    fcntl(c.clientIn, F_SETFL, O_NONBLOCK);
    fcntl(c.clientOut, F_SETFL, O_NONBLOCK);
    return c;
}

Connection ConnectLoopback() {
    Connection c;
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0 ||
        listen(listener, 1) != 0) {
        ADD_FAILURE() << "no loopback listener";
        if (listener >= 0) close(listener);
        return c;
    }
    int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int small = kBufferBytes;
    setsockopt(client, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    setsockopt(client, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    if (connect(client, reinterpret_cast<sockaddr*>(&address), size) != 0) ADD_FAILURE() << "connect";
    int door = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    setsockopt(door, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    setsockopt(door, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    close(listener);
    fcntl(client, F_SETFL, O_NONBLOCK);
    return {door, door, client, client};
}

struct HostileCase {
    const char* name;
    std::string opening;                 // sent once at the prompt
    std::function<std::string()> flood;  // then sent over and over (none: nothing more)
    bool clientReads;                    // the client reads the door's bytes meanwhile
    std::string answer;                  // then the caller's line, with the client reading
    std::string greeting;                // what the door says to it (none: the client hangs up at once)
    Line kind = Line::Socket;
};

std::string Requests() {
    std::string requests;
    for (int option = 100; option < 200; ++option)
        requests += {IAC, DO, static_cast<char>(option), IAC, WILL, static_cast<char>(option)};
    return requests;
}

void RunHostile(const HostileCase& c) {
    SCOPED_TRACE(c.name);
    signal(SIGPIPE, SIG_IGN);  // the door may go while the client sends
    Installation site;
    OperatorTerminal screen;
    site.Write("door.cfg", Layout1Config("caller.drp", "news.txt", "news.txt", "N", "0"));
    site.Write("caller.drp", Layout1Drop("COM1:", "ANN SMITH", "45"));
    Connection line = c.kind == Line::Socket ? ConnectLoopback() : ConnectPipes();
    ASSERT_GE(line.doorIn, 0);
    SpawnOptions options;
    options.argv = {ProbeBinary("line_input_probe"), "door.cfg"};
    if (!kSanitized && access(kPrlimit, X_OK) == 0)
        options.argv.insert(options.argv.begin(),
                            {kPrlimit, "--as=" + std::to_string(kAddressSpaceMb << 20), "--"});
    options.cwd = site.dir;
    options.env = {"TERM=xterm-256color", "DOOR_COM1=telnet"};
    if (kSanitized) {
        // The sanitizer keeps freed memory aside for a while to catch its
        // use; kept small, what is measured is the door's own.
        const char* given = getenv("ASAN_OPTIONS");
        options.env.push_back(std::string("ASAN_OPTIONS=") + (given != nullptr ? given : "") +
                              ":quarantine_size_mb=1");
    }
    options.stdinFd = line.doorIn;
    options.stdoutFd = line.doorOut;
    options.controllingTty = screen.slave();
    Child child = Spawn(options);
    close(line.doorIn);
    if (line.doorOut != line.doorIn) close(line.doorOut);

    std::string wire;
    ASSERT_TRUE(ReadUntil(line.clientIn, wire, "Your name: ", 5000)) << wire;
    ASSERT_TRUE(WaitUntilResting(child.pid));
    const size_t prompt = wire.size();
    const long peakBefore = PeakMemoryKb(child.pid);
    ASSERT_GT(peakBefore, 0);

    // The attack: what does not go now is what the door holds back.
    std::string pending = c.opening;
    size_t sent = 0;
    for (int64_t until = NowMs() + kFloodMs; NowMs() < until && sent < kFloodMost;) {
        if (pending.empty()) {
            if (!c.flood) break;
            pending = c.flood();
        }
        ssize_t n = write(line.clientOut, pending.data(), pending.size());
        if (n > 0) {
            sent += static_cast<size_t>(n);
            pending.erase(0, static_cast<size_t>(n));
        }
        if (c.clientReads) {
            wire += TakeWaiting(line.clientIn);
            if (wire.size() > (1u << 20)) wire.erase(prompt, wire.size() - prompt - (1u << 19));
        }
        if (n <= 0) AwaitClient(line, c.clientReads);
    }
    WaitUntilResting(child.pid);  // what was sent has been taken in, or is held back
    int status = 0;
    ASSERT_EQ(waitpid(child.pid, &status, WNOHANG), 0)
        << "the door ended under the attack: " << ChildStderr(child);
    const long peakAfter = PeakMemoryKb(child.pid);
    std::printf("%s: %zu bytes sent, peak memory %ld kB before, %ld kB after\n", c.name, sent, peakBefore,
                peakAfter);
    EXPECT_LT(peakAfter - peakBefore, kMemoryGrowthKb)
        << "memory grew from " << peakBefore << " kB to " << peakAfter << " kB on " << sent << " bytes sent";
    if (!c.clientReads) {
        int64_t cpu = ProcessCpuMs(child.pid);
        std::this_thread::sleep_for(std::chrono::milliseconds(kStallMs));
        EXPECT_LT(ProcessCpuMs(child.pid) - cpu, kStallCpuMs)
            << "the door spins while its client holds it back";
    }

    // The client reads again, finishes what it was sending, and answers.
    if (!c.greeting.empty()) {
        const int64_t readsAgainAt = NowMs();
        pending += c.answer;
        for (int64_t until = NowMs() + 20000; !pending.empty() && NowMs() < until;) {
            ssize_t n = write(line.clientOut, pending.data(), pending.size());
            if (n > 0) pending.erase(0, static_cast<size_t>(n));
            wire += TakeWaiting(line.clientIn);
            if (wire.size() > (1u << 20)) wire.erase(prompt, wire.size() - prompt - (1u << 19));
            if (n <= 0) AwaitClient(line, true);
        }
        EXPECT_TRUE(pending.empty()) << "the door stopped taking the client's bytes";
        EXPECT_TRUE(ReadUntil(line.clientIn, wire, c.greeting, 20000))
            << "the prompt did not take the caller's line; got "
            << wire.substr(wire.size() - std::min<size_t>(wire.size(), 200));
        EXPECT_LT(NowMs() - readsAgainAt, kCatchUpMs) << "the door was slow to catch up once the client read";
        if (c.greeting.find('Z') == std::string::npos) {
            EXPECT_EQ(wire.find('Z', prompt), std::string::npos) << "a subnegotiation came out as keys";
        }
    }

    close(line.clientOut);
    if (line.clientIn != line.clientOut) close(line.clientIn);
    const int64_t hungUpAt = NowMs();
    EXPECT_EQ(WaitChild(child, 10000), 0) << ChildStderr(child);
    EXPECT_LT(NowMs() - hungUpAt, kHangUpNoticedMs) << "the hang-up was not noticed at once";
    EXPECT_EQ(LogErrors(site.Read("error.log")), std::vector<std::string>{"no carrier"});
}

TEST(TelnetHostileClientTest, QueuesStayBoundedAndOnlyKeysComeThrough) {
    const std::string zeros = ZlibZeros(64u << 20);  // 400 KB that would inflate to 64 MB
    const HostileCase cases[] = {
        {"option requests from a client that reads nothing", "", Requests, false, "Ann\r", "Hello Ann"},
        {"option requests, then a hang-up while held back", "", Requests, false, "", ""},
        {"option requests on pipes from a client that reads nothing", "", Requests, false, "Ann\r",
         "Hello Ann", Line::Pipes},
        {"a start of compression, then compressed zeros", std::string{IAC, SB, COMPRESS2, IAC, SE} + zeros,
         nullptr, true, "\r", "Hello "},
        {"a key flood at the line prompt", "", [] { return std::string(4096, 'Z'); }, true, "\r",
         "Hello " + std::string(30, 'Z')},
        {"a window size of 20000 bytes",
         std::string{IAC, SB, NAWS} + std::string(20000, 'Z') + std::string{IAC, SE}, nullptr, true, "Ann\r",
         "Hello Ann"},
        {"a subnegotiation without end", std::string{IAC, SB, NAWS}, [] { return std::string(4096, 'Z'); },
         true, std::string{IAC, SE} + "Ann\r", "Hello Ann"},
    };
    for (const HostileCase& c : cases) RunHostile(c);
}

}  // namespace
