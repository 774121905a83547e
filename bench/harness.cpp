/*
 * Launches programs on pseudo-terminals and measures them from outside. The usual path is OpenPty
 * for a terminal, Start to fork and exec with its slave as the child's descriptors, and a ByteLog
 * whose thread drains the master and records arrival times. WaitExited, then the /proc readers,
 * then WaitEnd is the order that keeps accounting readable, because reaping removes the process
 * entry. Launch times pass from child to parent through one shared page, so calls to Start must
 * not overlap. Failed setup steps mostly end the benchmark through Die, while time-outs and
 * vanished processes come back as return values.
 */
#include "bench/harness.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

extern char** environ;

namespace {

// Prints the text for the current errno, so it has to be called before anything else can overwrite
// that value.
[[noreturn]] void Die(const std::string& what) {
    std::fprintf(stderr, "door_bench: %s: %s\n", what.c_str(), std::strerror(errno));
    std::exit(2);
}

int64_t ClockNs(clockid_t id) {
    timespec ts;
    clock_gettime(id, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// The child writes its exec stamp here; shared with every child forked.
struct ExecStamp {
    int64_t mono;
    int64_t real;
};
// The mapping must exist before fork: a page first mapped in the child would be invisible to the
// parent. Start therefore calls this ahead of forking, and later launches reuse the same page.
ExecStamp* SharedStamp() {
    static ExecStamp* stamp = [] {
        void* page =
            mmap(nullptr, sizeof(ExecStamp), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (page == MAP_FAILED) Die("mmap");
        return static_cast<ExecStamp*>(page);
    }();
    return stamp;
}

// A file that cannot be opened gives an empty string, which the /proc readers take as a sign that
// the process or thread has gone.
std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Returns -1 when the name is absent. strtol skips the padding after the name and stops at the
// unit, so "VmRSS:   1234 kB" gives 1234.
long FieldKb(const std::string& text, const std::string& name) {
    size_t at = text.find(name);
    if (at == std::string::npos) return -1;
    return std::strtol(text.c_str() + at + name.size(), nullptr, 10);
}

}  // namespace

int64_t NowNs() { return ClockNs(CLOCK_MONOTONIC); }
int64_t RealNowNs() { return ClockNs(CLOCK_REALTIME); }

BenchPty OpenPty(bool raw, int rows, int cols) {
    BenchPty pty;
    pty.master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (pty.master < 0) Die("posix_openpt");
    // The slave cannot be opened until the pair has been granted and unlocked, so this precedes
    // the open below.
    if (grantpt(pty.master) != 0 || unlockpt(pty.master) != 0) Die("grantpt");
    char name[128];
    if (ptsname_r(pty.master, name, sizeof name) != 0) Die("ptsname");
    pty.name = name;
    // O_NOCTTY keeps the terminal from becoming the benchmark's own controlling terminal.
    // O_CLOEXEC keeps it out of launched programs, except where Start duplicates it onto
    // descriptors 0 to 2.
    pty.slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (pty.slave < 0) Die("open " + pty.name);
    winsize size{};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(cols);
    ioctl(pty.master, TIOCSWINSZ, &size);
    if (raw) {
        termios tio;
        tcgetattr(pty.slave, &tio);
        cfmakeraw(&tio);
        tcsetattr(pty.slave, TCSANOW, &tio);
    }
    int flags = fcntl(pty.master, F_GETFL);
    // ByteLog's spinning mode depends on this: an empty master must answer EAGAIN at once, or the
    // reader would block inside read and not notice Stop.
    fcntl(pty.master, F_SETFL, flags | O_NONBLOCK);
    return pty;
}

void ClosePtyMaster(BenchPty& pty) {
    // Setting the descriptor to -1 afterwards makes a repeated close harmless, so one end can be
    // closed early and ClosePty still called later.
    if (pty.master >= 0) close(pty.master);
    pty.master = -1;
}

void ClosePtySlave(BenchPty& pty) {
    if (pty.slave >= 0) close(pty.slave);
    pty.slave = -1;
}

void ClosePty(BenchPty& pty) {
    ClosePtyMaster(pty);
    ClosePtySlave(pty);
}

namespace {

// A door started in an installation keeps its console socket there, unless
// the launch names another place: in the machine's shared directory every
// doorconsole listing anyone runs (a test suite lists every few seconds)
// would wake it, and its wake-ups would be the listings', not its own.
std::vector<std::string> LaunchEnvironment(const Launch& launch) {
    std::vector<std::string> added = launch.env;
    const std::string console = "DOOR_CONSOLE_DIR=";
    bool named = std::any_of(added.begin(), added.end(),
                             [&](const std::string& add) { return add.rfind(console, 0) == 0; });
    // With cwd "/tmp/a" this adds "DOOR_CONSOLE_DIR=/tmp/a/console". Without a cwd the variable is
    // left as inherited.
    if (!named && !launch.cwd.empty()) added.push_back(console + launch.cwd + "/console");
    return added;
}

}  // namespace

// Strings and pointer arrays are all built before the fork, since allocating in the child is not
// async-signal-safe. A close-on-exec pipe tells the parent how exec went: end of file means it
// succeeded, an errno value means it failed.
Process Start(const Launch& launch) {
    const std::vector<std::string> added = LaunchEnvironment(launch);
    std::vector<std::string> envText;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        std::string key = entry.substr(0, entry.find('='));
        bool replaced = std::any_of(added.begin(), added.end(), [&](const std::string& add) {
            return add.substr(0, add.find('=')) == key;
        });
        // Inherited entries whose name is also in the added list are dropped, so the child does
        // not see two values for one variable.
        if (!replaced) envText.push_back(entry);
    }
    envText.insert(envText.end(), added.begin(), added.end());
    std::vector<char*> envp;
    // These pointers refer into envText, which must not grow or change from here until execve.
    for (auto& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argText{launch.program};
    argText.insert(argText.end(), launch.args.begin(), launch.args.end());
    std::vector<char*> argv;
    for (auto& a : argText) argv.push_back(a.data());
    argv.push_back(nullptr);

    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) Die("pipe");
    ExecStamp* stamp = SharedStamp();
    pid_t pid = fork();
    if (pid < 0) Die("fork");
    if (pid == 0) {
        // Only async-signal-safe calls from here to execve.
        int null = open("/dev/null", O_RDWR);
        int in = launch.stdinFd >= 0 ? launch.stdinFd : null;
        int out = launch.stdoutFd >= 0 ? launch.stdoutFd : null;
        int err = launch.stderrFd >= 0 ? launch.stderrFd : null;
        if (launch.controllingTty >= 0) {
            // Only a session leader without a terminal can acquire one, so setsid has to come
            // before TIOCSCTTY.
            setsid();
            ioctl(launch.controllingTty, TIOCSCTTY, 0);
        }
        // Descriptors made by dup2 lose the close-on-exec flag, which is how 0, 1 and 2 survive
        // execve while the originals close.
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        // The directory changes before execve, so a relative program path is resolved against cwd.
        // Failure here writes nothing to the pipe and shows up later as exit code 126 from
        // WaitEnd.
        if (!launch.cwd.empty() && chdir(launch.cwd.c_str()) != 0) _exit(126);
        sigset_t none;
        sigemptyset(&none);
        // Blocked and ignored signals are inherited across execve, so both are reset to give the
        // program a default start.
        sigprocmask(SIG_SETMASK, &none, nullptr);
        signal(SIGPIPE, SIG_DFL);
        timespec mono, real;
        clock_gettime(CLOCK_REALTIME, &real);
        // The monotonic clock is read last, closest to execve, because durations are measured from
        // it.
        clock_gettime(CLOCK_MONOTONIC, &mono);
        stamp->mono = int64_t(mono.tv_sec) * 1000000000 + mono.tv_nsec;
        stamp->real = int64_t(real.tv_sec) * 1000000000 + real.tv_nsec;
        execve(argv[0], argv.data(), envp.data());
        int code = errno;
        ssize_t ignored = write(report[1], &code, sizeof code);
        (void)ignored;
        // _exit skips the exit handlers and stdio buffers copied from the parent, which would
        // otherwise run or be flushed twice.
        _exit(127);
    }
    // The parent's copy of the write end must go first; while it stayed open, the read below would
    // never reach end of file.
    close(report[1]);
    int code = 0;
    ssize_t got;
    do {
        got = read(report[0], &code, sizeof code);
    } while (got < 0 && errno == EINTR);
    close(report[0]);
    if (got > 0) {
        // Restores the child's errno so that Die prints the reason exec failed.
        errno = code;
        Die("exec " + launch.program);
    }
    Process process;
    process.pid = pid;
    process.execNs = stamp->mono;
    process.execRealNs = stamp->real;
    // Gives -1 where the kernel has no pidfd_open; WaitEnd then falls back to polling waitpid. The
    // child is not yet reaped, so its pid cannot have been reused.
    process.pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    return process;
}

// A time-out leaves the process unreaped and its pidfd open, so the call can be repeated. Once
// reaped, later calls return the stored result and leave endNs untouched.
int WaitEnd(Process& process, int timeoutMs, int64_t* endNs, bool spin) {
    if (!process.reaped) {
        if (process.pidfd >= 0) {
            pollfd p{process.pidfd, POLLIN, 0};
            int64_t deadline = NowNs() + int64_t(timeoutMs) * 1000000;
            for (;;) {
                int left = static_cast<int>((deadline - NowNs()) / 1000000);
                if (left < 0) left = 0;
                // Spinning turns the poll into an instant check; the loop then yields and retries
                // until the deadline.
                if (spin && left > 0) left = 0;
                int n = poll(&p, 1, left);
                if (n == 0 && spin && NowNs() < deadline) {
                    sched_yield();
                    continue;
                }
                if (n > 0) break;
                if (n == 0) return -1;
                if (errno != EINTR) Die("poll pidfd");
            }
        } else {
            int64_t deadline = NowNs() + int64_t(timeoutMs) * 1000000;
            for (;;) {
                int status;
                if (waitpid(process.pid, &status, WNOHANG) == process.pid) {
                    process.reaped = true;
                    process.status = status;
                    break;
                }
                if (NowNs() > deadline) return -1;
                usleep(200);
            }
        }
        // Taken before the reaping below, so the cost of waitpid is not counted in the end time.
        if (endNs) *endNs = NowNs();
        if (!process.reaped) {
            int status;
            // Does not stall: the pidfd became readable because the process had already ended.
            waitpid(process.pid, &status, 0);
            process.reaped = true;
            process.status = status;
        }
        if (process.pidfd >= 0) close(process.pidfd);
        process.pidfd = -1;
    }
    if (WIFEXITED(process.status)) return WEXITSTATUS(process.status);
    // A process ended by SIGKILL, signal 9, gives 137.
    if (WIFSIGNALED(process.status)) return 128 + WTERMSIG(process.status);
    return -1;
}

// Polling a pidfd does not reap. Without a pidfd the answer is false at once, without waiting.
bool WaitExited(Process& process, int timeoutMs) {
    if (process.reaped) return true;
    if (process.pidfd < 0) return false;
    pollfd p{process.pidfd, POLLIN, 0};
    return poll(&p, 1, timeoutMs) > 0;
}

void Kill(Process& process) {
    // After reaping, the pid may belong to an unrelated process, so it must not be signalled.
    if (process.reaped || process.pid <= 0) return;
    kill(process.pid, SIGKILL);
    WaitEnd(process, 5000);
}

// Sums over the threads present at the time of the call; ok stays false if none could be read.
ProcCounters ReadCounters(pid_t pid) {
    ProcCounters counters;
    std::string taskDir = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = opendir(taskDir.c_str());
    if (!dir) return counters;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        std::string base = taskDir + "/" + entry->d_name;
        std::string sched = ReadWholeFile(base + "/schedstat");
        std::string status = ReadWholeFile(base + "/status");
        // A thread can end between the directory listing and these reads; it is then left out.
        if (sched.empty() || status.empty()) continue;
        counters.cpuNs += std::strtoll(sched.c_str(), nullptr, 10);
        // This name is also the tail of "nonvoluntary_ctxt_switches:". The search finds the right
        // line because the kernel prints the voluntary count first.
        long vol = FieldKb(status, "voluntary_ctxt_switches:");
        long invol = FieldKb(status, "nonvoluntary_ctxt_switches:");
        counters.voluntary += vol;
        counters.switches += vol + invol;
        counters.ok = true;
    }
    closedir(dir);
    return counters;
}

ProcMemory ReadMemory(pid_t pid) {
    ProcMemory memory;
    std::string base = "/proc/" + std::to_string(pid);
    std::string rollup = ReadWholeFile(base + "/smaps_rollup");
    std::string status = ReadWholeFile(base + "/status");
    if (rollup.empty() || status.empty()) return memory;
    memory.privateDirtyKb = FieldKb(rollup, "Private_Dirty:");
    memory.rssKb = FieldKb(status, "VmRSS:");
    memory.hwmKb = FieldKb(status, "VmHWM:");
    // rssKb is not checked here, so it can be -1 even when ok is true.
    memory.ok = memory.privateDirtyKb >= 0 && memory.hwmKb >= 0;
    return memory;
}

ByteLog::ByteLog(int fd, bool spin) : fd_(fd), spin_(spin) {
    wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0) Die("eventfd");
    data_.reserve(1 << 20);
    // Started last, because Run uses the wake descriptor and the buffers immediately.
    thread_ = std::thread([this] { Run(); });
}

ByteLog::~ByteLog() {
    // The thread must be joined before wakeFd_ is closed, as it may be polling it.
    Stop();
    close(wakeFd_);
}

void ByteLog::SetSpin(bool spin) {
    spin_ = spin;
    uint64_t one = 1;
    // The reader may be asleep in a poll without time-out; this write wakes it to look at spin_
    // again.
    ssize_t ignored = write(wakeFd_, &one, sizeof one);
    (void)ignored;
}

void ByteLog::Stop() {
    if (!thread_.joinable()) return;
    // Set before the wake-up from SetSpin, so the woken thread finds it true.
    stop_ = true;
    SetSpin(false);
    thread_.join();
}

void ByteLog::Run() {
    char buffer[65536];
    for (;;) {
        if (stop_) return;
        if (!spin_) {
            pollfd fds[2] = {{fd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
            int n = poll(fds, 2, -1);
            if (n < 0 && errno != EINTR) return;
            if (fds[1].revents & POLLIN) {
                uint64_t value;
                ssize_t ignored = read(wakeFd_, &value, sizeof value);
                (void)ignored;
            }
            // A hang-up with data still readable falls through to the read, so the last bytes are
            // collected first.
            if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL) && !(fds[0].revents & POLLIN)) {
                // Nothing more will come; wait for Stop without spinning.
                pollfd wake{wakeFd_, POLLIN, 0};
                while (!stop_) poll(&wake, 1, 100);
                return;
            }
            // Only the wake descriptor fired, or a signal interrupted the poll: go round and
            // re-check stop_ and spin_.
            if (!(fds[0].revents & POLLIN)) continue;
        }
        ssize_t got = read(fd_, buffer, sizeof buffer);
        // Stamped before taking the lock, so waiting for another thread does not inflate the
        // arrival time.
        int64_t at = NowNs();
        if (got > 0) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                data_.append(buffer, static_cast<size_t>(got));
                // Stores the log's length after the append, so the first members rise strictly and
                // ArrivalNs can use a binary search.
                chunks_.emplace_back(data_.size(), at);
            }
            arrived_.notify_all();
        } else if (got < 0 && errno == EAGAIN) {
            // Spinning, but never in the way of a task the scheduler put on
            // this CPU (often the door itself, woken by our own write).
            sched_yield();
        } else if (got < 0 && errno != EINTR) {
            if (spin_) spin_ = false;  // hung up: fall back to the poll, which sees it
        }
    }
}

size_t ByteLog::Size() {
    std::lock_guard<std::mutex> lock(mutex_);
    return data_.size();
}

size_t ByteLog::WaitFor(const std::string& needle, size_t from, int timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    size_t searched = from;
    for (;;) {
        // Skips what was already searched but steps back needle length minus one, for a needle
        // split between two reads. With 100 bytes searched and a needle of 5, the search resumes
        // at 96.
        size_t start = searched >= needle.size() ? std::max(from, searched - needle.size() + 1) : from;
        size_t at = data_.find(needle, start);
        if (at != std::string::npos) return at;
        searched = data_.size();
        if (arrived_.wait_until(lock, deadline) == std::cv_status::timeout) {
            // One last search, since bytes may have arrived just as the wait ran out.
            at = data_.find(needle, from);
            return at;
        }
    }
}

bool ByteLog::WaitSize(size_t count, int timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    return arrived_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                             [&] { return data_.size() >= count; });
}

// Each arrival restarts the quiet period. With quietMs 50, maxMs 200 and data at 30 and 60 ms, it
// returns at about 110 ms; a steady stream ends it at about 200 ms.
void ByteLog::WaitQuiet(int quietMs, int maxMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(maxMs);
    for (;;) {
        size_t before = data_.size();
        auto until = std::min(end, std::chrono::steady_clock::now() + std::chrono::milliseconds(quietMs));
        arrived_.wait_until(lock, until, [&] { return data_.size() != before; });
        if (data_.size() == before || std::chrono::steady_clock::now() >= end) return;
    }
}

int64_t ByteLog::ArrivalNs(size_t offset) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Finds the first chunk ending beyond offset. With reads of 10 and 5 bytes the ends are 10 and
    // 15, so offset 9 belongs to the first and offset 10 to the second.
    auto it =
        std::upper_bound(chunks_.begin(), chunks_.end(), offset,
                         [](size_t value, const std::pair<size_t, int64_t>& c) { return value < c.first; });
    if (it == chunks_.end()) return -1;
    return it->second;
}

// The range excludes to, which is clamped to the log's end; npos therefore means everything after
// from.
std::string ByteLog::Bytes(size_t from, size_t to) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (from >= data_.size()) return {};
    return data_.substr(from, std::min(to, data_.size()) - from);
}

std::vector<std::pair<size_t, int64_t>> ByteLog::Chunks() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Returns a copy, so the caller can walk it while the reader keeps appending.
    return chunks_;
}

Summary Summarize(std::vector<double> values) {
    Summary s;
    s.count = values.size();
    if (values.empty()) return s;
    std::sort(values.begin(), values.end());
    s.min = values.front();
    s.max = values.back();
    size_t n = values.size();
    // An even count averages the middle pair: 1, 2, 3, 4 gives 2.5, while 1, 3, 5 gives 3.
    s.median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    return s;
}
