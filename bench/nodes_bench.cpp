// A busy board's telnet service: thousands of callers, one door each.
//
// The benchmark is the service and its callers at once. It listens on the
// loopback and, as socket activation does (inetd style), starts one bulletin
// door per connection with the connection as its standard input and output
// and DOOR_COM1=telnet. Its callers connect at an even pace over a window,
// each on its own socket, all driven from one epoll loop.
//
//   served   every caller reads the whole bulletin, answers each more-prompt
//            with Enter and the key prompt with a key, and the door ends the
//            call. Against one caller alone in the same run: the time until
//            the last caller is served, CPU per session (the kernel's account
//            of each door, from wait4), and every session exact (the same
//            bytes as the lone caller's, exit 0, nothing in error.log, nothing
//            on the doors' standard error).
//   waiting  as many doors left at their key prompt: private memory per node
//            (smaps_rollup) and the CPU all of them use together per second
//            while they wait; then each caller presses a key and every door
//            must end with exit 0.
//
// What the kernel and the service need for ten thousand doors is raised here
// (open descriptors, the process id space, the listen backlog), and said.
//
// usage: nodes_bench [--callers N] [--window SECONDS] [--wait-seconds S] [--give-up SECONDS]
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/harness.h"
#include "bench/install.h"

extern char** environ;

namespace {

constexpr int kMoreLines = 22;
// Seconds after the connect window at which callers still not served count
// as never served (--give-up).
double gGiveUpS = 300;
const char* const kMorePrompt = "for More";
const char* const kKeyPrompt = "Press a key";

[[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "nodes_bench: %s\n", what.c_str());
    std::exit(1);
}

void WriteProc(const char* path, const std::string& value) {
    std::ofstream out(path);
    out << value;
    if (!out) std::printf("   could not set %s to %s\n", path, value.c_str());
}

std::string ReadProc(const char* path) {
    std::ifstream in(path);
    std::string value;
    std::getline(in, value);
    return value;
}

// Room for the callers' sockets, the doors' process ids and a backlog that
// takes a window's worth of connects.
void RaiseLimits(int callers) {
    // The callers' sockets stay open for their sessions; the service's side of
    // each is handed to its door and closed here at once.
    const rlim_t needed = static_cast<rlim_t>(callers) + 1024;
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    if (files.rlim_max < needed) files.rlim_max = needed;
    files.rlim_cur = needed;
    if (setrlimit(RLIMIT_NOFILE, &files) != 0)
        Fail("cannot raise the limit of open files to " + std::to_string(needed) + ": " +
             std::strerror(errno));
    if (std::stol(ReadProc("/proc/sys/kernel/pid_max")) < callers * 4L)
        WriteProc("/proc/sys/kernel/pid_max", std::to_string(std::max(callers * 4L, 4194304L)));
    if (std::stol(ReadProc("/proc/sys/net/core/somaxconn")) < 65535)
        WriteProc("/proc/sys/net/core/somaxconn", "65535");
    std::printf("   limits: %ld open files, pid_max %s, somaxconn %s\n", static_cast<long>(files.rlim_cur),
                ReadProc("/proc/sys/kernel/pid_max").c_str(),
                ReadProc("/proc/sys/net/core/somaxconn").c_str());
}

// The installation with line 10 (paging) set as the part needs.
std::string MakeSite(bool paging) {
    std::string dir = MakeInstall(InstallSettings{});
    std::ifstream in(dir + "/door.cfg", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    std::string cfg = text.str();
    std::vector<std::string> lines;
    for (size_t at = 0; at < cfg.size();) {
        size_t end = cfg.find("\r\n", at);
        lines.push_back(cfg.substr(at, end - at));
        at = end + 2;
    }
    lines[9] = paging ? "Y" : "N";
    std::ofstream out(dir + "/door.cfg", std::ios::binary | std::ios::trunc);
    for (auto& line : lines) out << line << "\r\n";
    return dir;
}

// ------------------------------------------------------------ the service

struct Ended {
    int status = -1;
    double cpuMs = 0;
};

struct Service {
    int listener = -1;
    int port = 0;
    std::string dir;
    std::string stderrPath;
    std::atomic<bool> stop{false};
    std::thread acceptor;
    std::mutex mutex;
    std::map<pid_t, bool> running;  // every door started and not yet reaped
    std::vector<Ended> ended;
};

void ServiceSpawn(Service& s, int conn) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, conn, 0);
    posix_spawn_file_actions_adddup2(&actions, conn, 1);
    posix_spawn_file_actions_addopen(&actions, 2, s.stderrPath.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0644);
    posix_spawn_file_actions_addchdir_np(&actions, s.dir.c_str());
    // The console sockets in the service's own directory, as the systemd
    // units keep them: ten thousand sockets in the machine's shared one
    // would make every listing run elsewhere ask them all.
    std::vector<std::string> env = {"DOOR_COM1=telnet", "PATH=/usr/bin:/bin", "TERM=dumb",
                                    "DOOR_CONSOLE_DIR=" + s.dir + "/console"};
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = BENCH_BULLETIN, config = "door.cfg";
    char* argv[] = {program.data(), config.data(), nullptr};
    pid_t pid = -1;
    std::lock_guard<std::mutex> lock(s.mutex);
    int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) Fail(std::string("cannot start the door: ") + std::strerror(rc));
    s.running[pid] = true;
}

void ServiceAccept(Service& s) {
    while (!s.stop) {
        int conn = accept4(s.listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (conn < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            if (s.stop) return;
            Fail(std::string("accept: ") + std::strerror(errno));
        }
        ServiceSpawn(s, conn);
        close(conn);
    }
}

void ServiceStart(Service& s, const std::string& dir) {
    s.dir = dir;
    s.stderrPath = dir + "/stderr.txt";
    s.listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    setsockopt(s.listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(s.listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(s.listener, 65535) != 0)
        Fail("cannot listen on the loopback");
    socklen_t len = sizeof addr;
    getsockname(s.listener, reinterpret_cast<sockaddr*>(&addr), &len);
    s.port = ntohs(addr.sin_port);
    // accept() would not return on close: a short receive time-out lets
    // the thread see the stop.
    timeval tick = {0, 200000};
    setsockopt(s.listener, SOL_SOCKET, SO_RCVTIMEO, &tick, sizeof tick);
    s.acceptor = std::thread(ServiceAccept, std::ref(s));
}

// Collects the doors that have ended, with the kernel's account of each.
void ServiceReap(Service& s) {
    for (;;) {
        int status = 0;
        rusage usage{};
        pid_t pid = wait4(-1, &status, WNOHANG, &usage);
        if (pid <= 0) return;
        Ended e;
        e.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        e.cpuMs = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
                  (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
        std::lock_guard<std::mutex> lock(s.mutex);
        s.running.erase(pid);
        s.ended.push_back(e);
    }
}

void ServiceStop(Service& s) {
    s.stop = true;
    s.acceptor.join();
    close(s.listener);
}

// ------------------------------------------------------------- the callers

enum class Goal { Leave, WaitAtKeyPrompt };

struct Caller {
    int fd = -1;
    std::string wire;    // what came, telnet commands taken out
    int telnetSkip = 0;  // bytes of a telnet command still to drop
    bool inSub = false, subIac = false, iac = false;
    size_t answeredMore = 0;  // more-prompts answered so far
    bool atKeyPrompt = false, keySent = false, done = false;
    int64_t endNs = 0;
};

// Telnet as a client that answers nothing: commands are dropped, IAC IAC is
// a byte 255 of the door's text.
void CallerTake(Caller& c, const char* data, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        unsigned char b = static_cast<unsigned char>(data[i]);
        if (c.telnetSkip > 0) {
            --c.telnetSkip;
        } else if (c.inSub) {
            if (c.subIac && b == 240) c.inSub = false;
            c.subIac = !c.subIac && b == 255;
        } else if (c.iac) {
            c.iac = false;
            if (b == 255)
                c.wire += static_cast<char>(b);
            else if (b >= 251 && b <= 254)
                c.telnetSkip = 1;
            else if (b == 250)
                c.inSub = true, c.subIac = false;
        } else if (b == 255) {
            c.iac = true;
        } else {
            c.wire += static_cast<char>(b);
        }
    }
}

size_t Count(const std::string& text, const char* needle) {
    size_t count = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
    return count;
}

void CallerAnswer(Caller& c, Goal goal) {
    size_t prompts = Count(c.wire, kMorePrompt);
    while (c.answeredMore < prompts) {
        if (send(c.fd, "\r", 1, MSG_NOSIGNAL) != 1) return;
        ++c.answeredMore;
    }
    if (!c.atKeyPrompt && c.wire.find(kKeyPrompt) != std::string::npos) {
        c.atKeyPrompt = true;
        if (goal == Goal::Leave) c.keySent = send(c.fd, " ", 1, MSG_NOSIGNAL) == 1;
    }
}

struct Crowd {
    std::vector<Caller> callers;
    int epoll = -1;
    size_t done = 0, atPrompt = 0;
};

void CrowdConnect(Crowd& crowd, int port) {
    Caller c;
    c.fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (c.fd < 0) Fail(std::string("socket: ") + std::strerror(errno));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (connect(c.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 && errno != EINPROGRESS)
        Fail(std::string("connect: ") + std::strerror(errno));
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLRDHUP;
    ev.data.u64 = crowd.callers.size();
    epoll_ctl(crowd.epoll, EPOLL_CTL_ADD, c.fd, &ev);
    crowd.callers.push_back(std::move(c));
}

// Runs the crowd until every caller is done (Leave) or at the key prompt
// (WaitAtKeyPrompt), or the deadline. New callers join at an even pace.
bool CrowdRun(Crowd& crowd, Service& service, int total, double windowS, Goal goal, int64_t deadlineNs) {
    const int64_t start = NowNs();
    int connected = static_cast<int>(crowd.callers.size());
    char buffer[65536];
    epoll_event events[256];
    for (;;) {
        int64_t now = NowNs();
        while (connected < total &&
               (windowS <= 0 || now - start >= static_cast<int64_t>(connected / (total / windowS) * 1e9))) {
            CrowdConnect(crowd, service.port);
            ++connected;
        }
        size_t goalCount = goal == Goal::Leave ? crowd.done : crowd.atPrompt;
        if (connected == total && goalCount == static_cast<size_t>(total)) return true;
        if (now > deadlineNs) return false;
        int n = epoll_wait(crowd.epoll, events, 256, 5);
        for (int i = 0; i < n; ++i) {
            Caller& c = crowd.callers[events[i].data.u64];
            if (c.done) continue;
            ssize_t got;
            while ((got = recv(c.fd, buffer, sizeof buffer, 0)) > 0)
                CallerTake(c, buffer, static_cast<size_t>(got));
            bool wasAtPrompt = c.atKeyPrompt;
            CallerAnswer(c, goal);
            if (c.atKeyPrompt && !wasAtPrompt) ++crowd.atPrompt;
            if (got == 0 || (got < 0 && errno != EAGAIN)) {
                c.done = true;
                c.endNs = NowNs();
                ++crowd.done;
                epoll_ctl(crowd.epoll, EPOLL_CTL_DEL, c.fd, nullptr);
                close(c.fd);
            }
        }
        ServiceReap(service);
    }
}

void CrowdClose(Crowd& crowd) {
    for (auto& c : crowd.callers)
        if (!c.done) close(c.fd);
    close(crowd.epoll);
}

// ------------------------------------------------------------- the figures

struct Check {
    size_t wrongBytes = 0, wrongExit = 0, unended = 0;
};

// The sessions' ends: every door reaped with exit 0, every caller's bytes
// the lone caller's, nothing logged anywhere.
Check Verify(Crowd& crowd, Service& service, const std::string& expected, int64_t reapUntilNs) {
    while (NowNs() < reapUntilNs) {
        ServiceReap(service);
        std::lock_guard<std::mutex> lock(service.mutex);
        if (service.running.empty()) break;
        usleep(20000);
    }
    Check check;
    for (auto& c : crowd.callers) {
        if (!c.done)
            ++check.unended;
        else if (c.wire != expected)
            ++check.wrongBytes;
    }
    std::lock_guard<std::mutex> lock(service.mutex);
    for (auto& e : service.ended)
        if (e.status != 0) ++check.wrongExit;
    check.unended += service.running.size();
    return check;
}

std::string FileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// What the doors wrote to error.log and to their standard error so far.
struct Logged {
    std::string log, err;
};

Logged LoggedNow(const Service& service) {
    return {InstallErrorLog(service.dir), FileText(service.stderrPath)};
}

// The check of the sessions that ended between the two looks at the logs.
bool Report(const char* what, const Check& check, const Logged& before, const Logged& now) {
    std::string log = now.log.substr(before.log.size()), err = now.err.substr(before.err.size());
    bool exact =
        check.wrongBytes == 0 && check.wrongExit == 0 && check.unended == 0 && log.empty() && err.empty();
    std::printf(
        "   %s: %s (%zu with other bytes, %zu with another exit, %zu not ended, error.log %zu bytes, stderr "
        "%zu bytes)\n",
        what, exact ? "every session exact" : "MISSED: not every session exact", check.wrongBytes,
        check.wrongExit, check.unended, log.size(), err.size());
    if (!err.empty()) std::printf("   first stderr line: %s\n", err.substr(0, err.find('\n')).c_str());
    return exact;
}

double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// A door's own memory, shared with no other process (clean and dirty
// private pages, as smaps_rollup counts them); dirty: of those, the ones
// the door wrote.
long PrivateKb(pid_t pid, long* dirtyKb) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string key;
    long kb = 0, total = 0;
    *dirtyKb = 0;
    while (in >> key) {
        if (key == "Private_Clean:" || key == "Private_Dirty:") {
            in >> kb;
            total += kb;
            if (key == "Private_Dirty:") *dirtyKb = kb;
        }
        in.ignore(1 << 20, '\n');
    }
    return total;
}

// One caller alone on the service: the bytes every caller of the crowd must
// get, what the lone session took and its check; afterwards the service's
// ended doors are the crowd's alone.
struct Lone {
    std::string expected;
    double ms = 0;
    Check check;
    Logged logged;
};

Lone LoneSession(Service& service) {
    Crowd lone;
    lone.epoll = epoll_create1(EPOLL_CLOEXEC);
    int64_t t0 = NowNs();
    if (!CrowdRun(lone, service, 1, 0, Goal::Leave, t0 + 60 * 1000000000LL))
        Fail("the lone caller was not served");
    Lone result;
    result.ms = (lone.callers[0].endNs - t0) / 1e6;
    result.expected = lone.callers[0].wire;
    result.check = Verify(lone, service, result.expected, NowNs() + 5000000000LL);
    CrowdClose(lone);
    result.logged = LoggedNow(service);
    std::lock_guard<std::mutex> lock(service.mutex);
    service.ended.clear();
    return result;
}

// One caller alone, then the crowd: returns false when a session was not exact.
bool PartServed(int callers, double windowS) {
    std::printf("\n== served: %d telnet callers within %.0f s, each reading the bulletin with paging\n",
                callers, windowS);
    Service service;
    ServiceStart(service, MakeSite(true));

    Lone lone = LoneSession(service);
    const std::string& expected = lone.expected;
    size_t bulletinLines = Count(InstallBulletin(service.dir), "\r\n");
    if (Count(expected, kMorePrompt) != bulletinLines / kMoreLines ||
        expected.find(kKeyPrompt) == std::string::npos)
        Fail("the lone caller's session did not page through the bulletin: " +
             std::to_string(Count(expected, kMorePrompt)) + " more-prompts for " +
             std::to_string(bulletinLines) + " lines");

    Crowd crowd;
    crowd.epoll = epoll_create1(EPOLL_CLOEXEC);
    int64_t start = NowNs();
    bool all = CrowdRun(crowd, service, callers, windowS, Goal::Leave,
                        start + static_cast<int64_t>((windowS + gGiveUpS) * 1e9));
    int64_t last = start;
    for (auto& c : crowd.callers) last = std::max(last, c.endNs);
    Check check = Verify(crowd, service, expected, NowNs() + 30000000000LL);
    CrowdClose(crowd);
    ServiceStop(service);

    std::vector<double> cpu;
    for (auto& e : service.ended) cpu.push_back(e.cpuMs);
    double servedS = (last - start) / 1e9;
    std::printf("   one caller alone: served in %.1f ms (%zu bytes, %zu more-prompts)\n", lone.ms,
                expected.size(), Count(expected, kMorePrompt));
    std::printf(
        "   %d callers: the last one served %.2f s after the first connected (connects spread over %.0f s;"
        " %.2fx the window plus one lone session)\n",
        callers, servedS, windowS, servedS / (windowS + lone.ms / 1e3));
    std::printf("   CPU per session: median %.2f ms, max %.2f ms (%zu doors reaped)\n", Median(cpu),
                cpu.empty() ? 0 : *std::max_element(cpu.begin(), cpu.end()), cpu.size());
    if (!all)
        std::printf("   MISSED: %zu of %d callers were served within the deadline\n", crowd.done, callers);
    bool loneOk = Report("lone caller", lone.check, Logged{}, lone.logged);
    bool crowdOk = Report("crowd", check, lone.logged, LoggedNow(service));
    bool ok = all && loneOk && crowdOk;
    RemoveInstall(service.dir);
    return ok;
}

bool PartWaiting(int callers, double windowS, int waitSeconds) {
    std::printf("\n== waiting: %d doors at their key prompt\n", callers);
    Service service;
    ServiceStart(service, MakeSite(false));
    Lone lone = LoneSession(service);
    const std::string& expected = lone.expected;

    Crowd crowd;
    crowd.epoll = epoll_create1(EPOLL_CLOEXEC);
    int64_t start = NowNs();
    bool all = CrowdRun(crowd, service, callers, windowS, Goal::WaitAtKeyPrompt,
                        start + static_cast<int64_t>((windowS + gGiveUpS) * 1e9));
    std::printf("   %zu of %d doors at the key prompt %.2f s after the first caller connected\n",
                crowd.atPrompt, callers, (NowNs() - start) / 1e9);
    std::vector<pid_t> doors;
    {
        std::lock_guard<std::mutex> lock(service.mutex);
        for (auto& [pid, on] : service.running) doors.push_back(pid);
    }
    sleep(2);  // the last doors settle into their wait
    std::vector<int64_t> before(doors.size());
    for (size_t i = 0; i < doors.size(); ++i) {
        ProcCounters counters = ReadCounters(doors[i]);
        if (!counters.ok) Fail("cannot read the CPU time of door " + std::to_string(doors[i]));
        before[i] = counters.cpuNs;
    }
    int64_t t0 = NowNs();
    sleep(static_cast<unsigned>(waitSeconds));
    int64_t used = 0;
    for (size_t i = 0; i < doors.size(); ++i) used += ReadCounters(doors[i]).cpuNs - before[i];
    double perSecondMs = used / 1e6 / ((NowNs() - t0) / 1e9);
    std::vector<double> privateKb, dirtyKb;
    for (pid_t pid : doors) {
        long dirty = 0;
        privateKb.push_back(static_cast<double>(PrivateKb(pid, &dirty)));
        dirtyKb.push_back(static_cast<double>(dirty));
    }
    std::printf(
        "   private memory per node: median %.0f KB, max %.0f KB, of which written %.0f KB (goal: at most "
        "512 KB)%s\n",
        Median(privateKb), privateKb.empty() ? 0 : *std::max_element(privateKb.begin(), privateKb.end()),
        Median(dirtyKb), Median(privateKb) <= 512 ? "" : "  MISSED");
    std::printf(
        "   CPU of all %zu waiting doors together: %.3f ms per second over %d s (goal: at most 5 ms)%s\n",
        doors.size(), perSecondMs, waitSeconds, perSecondMs <= 5 ? "" : "  MISSED");

    // Every caller presses a key; every door ends.
    int64_t keys = NowNs();
    for (auto& c : crowd.callers)
        if (!c.done) send(c.fd, " ", 1, MSG_NOSIGNAL);
    CrowdRun(crowd, service, callers, 0, Goal::Leave, keys + 120 * 1000000000LL);
    int64_t last = keys;
    for (auto& c : crowd.callers) last = std::max(last, c.endNs);
    std::printf("   every door ended %.2f s after the keys were sent\n", (last - keys) / 1e9);
    Check check = Verify(crowd, service, expected, NowNs() + 30000000000LL);
    CrowdClose(crowd);
    ServiceStop(service);
    if (!all)
        std::printf("   MISSED: only %zu of %d doors reached the key prompt\n", crowd.atPrompt, callers);
    bool ok = Report("waiting doors", check, lone.logged, LoggedNow(service)) && all;
    RemoveInstall(service.dir);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    int callers = 10000, waitSeconds = 10;
    double windowS = 30;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--callers" && i + 1 < argc)
            callers = std::atoi(argv[++i]);
        else if (arg == "--window" && i + 1 < argc)
            windowS = std::atof(argv[++i]);
        else if (arg == "--wait-seconds" && i + 1 < argc)
            waitSeconds = std::atoi(argv[++i]);
        else if (arg == "--give-up" && i + 1 < argc)
            gGiveUpS = std::atof(argv[++i]);
        else
            Fail(
                "usage: nodes_bench [--callers N] [--window SECONDS] [--wait-seconds S] [--give-up SECONDS]");
    }
    if (callers < 1 || windowS < 0 || waitSeconds < 1) Fail("the counts must be positive");
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    signal(SIGPIPE, SIG_IGN);
    std::printf("== nodes: one telnet service on the loopback, one door per caller\n");
    RaiseLimits(callers);
    bool served = PartServed(callers, windowS);
    bool waiting = PartWaiting(callers, windowS, waitSeconds);
    return served && waiting ? 0 : 1;
}
