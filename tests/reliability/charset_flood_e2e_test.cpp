// A caller who floods the door with keys from the moment the line opens,
// while the door asks the terminal which charset it speaks and then at its
// first prompt: on a socket and on a telnet line, in every charset, the
// door's memory stays small however much the caller sends (read from
// /proc while the caller goes on), and the door still answers its prompt.
#include <sys/socket.h>

#include "tests/reliability/door_run.h"

namespace {

using namespace reliability;

constexpr int kFloodMs = 1500;             // from the start: the probe's second and some
constexpr size_t kFloodMost = 200u << 20;  // and at most this much
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
constexpr bool kSanitized = __has_feature(address_sanitizer);
#else
constexpr bool kSanitized = false;
#endif
// Far above what the door holds at rest, far below what a flood would fill.
constexpr long kPeakMostKb = (kSanitized ? 64 : 16) * 1024;

long PeakMemoryKb(pid_t pid) {
    std::istringstream status(ReadWholeFile("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

struct FloodCase {
    const char* line;     // DOOR_COM1: the socket as standard input and output
    const char* charset;  // DOOR_CHARSET
};

void RunFlood(const FloodCase& c) {
    SCOPED_TRACE(std::string(c.line) + ", " + c.charset);
    signal(SIGPIPE, SIG_IGN);
    Installation site;
    OperatorTerminal screen;
    site.Write("door.cfg", Layout1Config("caller.drp", "news.txt", "news.txt", "N", "0"));
    site.Write("caller.drp", Layout1Drop("COM1:", "ANN SMITH", "45"));
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    SpawnOptions options;
    options.argv = {ProbeBinary("line_input_probe"), "door.cfg"};
    options.cwd = site.dir;
    options.env = {"TERM=xterm-256color", std::string("DOOR_COM1=") + c.line,
                   std::string("DOOR_CHARSET=") + c.charset};
    if (kSanitized) options.env.push_back("ASAN_OPTIONS=quarantine_size_mb=1");
    options.stdinFd = sv[1];
    options.stdoutFd = sv[1];
    options.controllingTty = screen.slave();
    Child child = Spawn(options);
    close(sv[1]);
    const int caller = sv[0];
    fcntl(caller, F_SETFL, O_NONBLOCK);

    // Keys only, never a line end: the prompt goes on taking them.
    const std::string keys(65536, 'Z');
    std::string wire;
    char chunk[65536];
    size_t sent = 0;
    for (int64_t until = NowMs() + kFloodMs; NowMs() < until && sent < kFloodMost;) {
        ssize_t n = send(caller, keys.data(), keys.size(), MSG_DONTWAIT);
        if (n > 0) sent += static_cast<size_t>(n);
        ssize_t got = recv(caller, chunk, sizeof chunk, MSG_DONTWAIT);
        if (got > 0 && wire.size() < (1u << 20)) wire.append(chunk, static_cast<size_t>(got));
        if (n <= 0 && got <= 0) {
            pollfd p[1] = {{caller, POLLOUT | POLLIN, 0}};
            poll(p, 1, 10);
        }
    }
    int status = 0;
    ASSERT_EQ(waitpid(child.pid, &status, WNOHANG), 0)
        << "the door ended under the flood: " << ChildStderr(child);
    const long peak = PeakMemoryKb(child.pid);
    std::printf("%s, %s: %zu bytes sent, peak memory %ld kB\n", c.line, c.charset, sent, peak);
    EXPECT_GT(peak, 0);
    EXPECT_LT(peak, kPeakMostKb) << "on " << sent << " bytes sent";

    // The caller stops and ends the line: the prompt takes it.
    const std::string end = "\r";
    ASSERT_TRUE(ReadUntil(caller, wire, "Your name: ", 10000));
    for (int64_t until = NowMs() + 20000; NowMs() < until;) {
        if (send(caller, end.data(), 1, MSG_DONTWAIT) == 1) break;
        ssize_t got = recv(caller, chunk, sizeof chunk, MSG_DONTWAIT);
        if (got > 0 && wire.size() < (1u << 20)) wire.append(chunk, static_cast<size_t>(got));
        pollfd p[1] = {{caller, POLLOUT | POLLIN, 0}};
        poll(p, 1, 10);
    }
    EXPECT_TRUE(ReadUntil(caller, wire, "Hello ZZZ", 20000)) << "the prompt did not answer after the flood";
    close(caller);
    EXPECT_EQ(WaitChild(child, 10000), 0) << ChildStderr(child);
}

TEST(CharsetFloodTest, MemoryStaysSmallWhateverTheCallerSends) {
    const FloodCase cases[] = {
        {"stdio", "auto"},  {"telnet", "auto"}, {"stdio", "utf8"},
        {"telnet", "utf8"}, {"stdio", "cp437"}, {"telnet", "cp437"},
    };
    for (const FloodCase& c : cases) RunFlood(c);
}

}  // namespace
