// What the door benchmarks need to start doors the way a BBS does and watch
// them from outside: ptys, a launcher that stamps the moment of exec, readers
// that timestamp every byte the door sends, and the kernel's accounting of a
// process (CPU time, context switches, memory).
#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

int64_t NowNs();      // monotonic clock
int64_t RealNowNs();  // wall clock, for the door's time of day

// ------------------------------------------------------------------ ptys
struct BenchPty {
    int master = -1;
    int slave = -1;  // kept open by the benchmark so the master never reads EIO
    std::string name;
};
// raw: the slave as a caller's line looks (no echo, no editing); otherwise a
// terminal in its ordinary cooked state, as the operator's terminal starts.
BenchPty OpenPty(bool raw, int rows = 25, int cols = 80);
void ClosePtyMaster(BenchPty& pty);
void ClosePtySlave(BenchPty& pty);
void ClosePty(BenchPty& pty);

// ------------------------------------------------------------- processes
struct Launch {
    std::string program;
    std::vector<std::string> args;  // after argv[0]
    std::vector<std::string> env;   // NAME=value, added to the benchmark's own
    std::string cwd;
    int stdinFd = -1;  // -1: /dev/null
    int stdoutFd = -1;
    int stderrFd = -1;
    int controllingTty = -1;  // >= 0: new session with this terminal
};

struct Process {
    pid_t pid = -1;
    int pidfd = -1;
    int64_t execNs = 0;      // monotonic time just before execve, in the child
    int64_t execRealNs = 0;  // the same moment on the wall clock
    bool reaped = false;
    int status = -1;
};

// Starts the program; exits the benchmark when it cannot be started.
Process Start(const Launch& launch);
// Waits for the end; returns the exit code, 128 + signal, or -1 on time-out.
// endNs gets the monotonic time at which the end was seen; spin watches for
// it in a tight loop instead of sleeping, for the moment to be exact.
int WaitEnd(Process& process, int timeoutMs, int64_t* endNs = nullptr, bool spin = false);
// Waits until the process has ended without collecting it, so that its
// accounting in /proc can still be read.
bool WaitExited(Process& process, int timeoutMs);
void Kill(Process& process);

// ------------------------------------------------------ kernel accounting
struct ProcCounters {
    bool ok = false;
    int64_t cpuNs = 0;     // time on a CPU, all threads
    int64_t switches = 0;  // voluntary + involuntary context switches
    int64_t voluntary = 0;
};
ProcCounters ReadCounters(pid_t pid);

struct ProcMemory {
    bool ok = false;
    long privateDirtyKb = 0;  // smaps_rollup
    long rssKb = 0;           // VmRSS
    long hwmKb = 0;           // VmHWM, the peak resident set
};
ProcMemory ReadMemory(pid_t pid);

// ----------------------------------------------------------- byte logs
// A thread that reads one pty master and keeps every byte with the moment it
// arrived. It sleeps in poll() until switched to spinning, when it reads in a
// tight loop so that arrival times are as close as the kernel delivers them.
class ByteLog {
   public:
    explicit ByteLog(int fd, bool spin = false);
    ~ByteLog();
    ByteLog(const ByteLog&) = delete;
    ByteLog& operator=(const ByteLog&) = delete;

    void SetSpin(bool spin);
    void Stop();  // the thread ends; the fd stays open
    size_t Size();
    // Position of needle at or after from, waiting up to timeoutMs; npos on
    // time-out.
    size_t WaitFor(const std::string& needle, size_t from, int timeoutMs);
    // Waits until at least count bytes have arrived.
    bool WaitSize(size_t count, int timeoutMs);
    // Waits until nothing has arrived for quietMs (at most maxMs).
    void WaitQuiet(int quietMs, int maxMs);
    // Arrival time of the byte at offset (it must have arrived).
    int64_t ArrivalNs(size_t offset);
    std::string Bytes(size_t from, size_t to);
    // Every chunk as read: the offset after it and its arrival time.
    std::vector<std::pair<size_t, int64_t>> Chunks();

   private:
    void Run();

    int fd_;
    int wakeFd_;
    std::atomic<bool> spin_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::string data_;
    std::vector<std::pair<size_t, int64_t>> chunks_;
    std::thread thread_;
};

// --------------------------------------------------------------- figures
struct Summary {
    size_t count = 0;
    double median = 0, min = 0, max = 0;
};
Summary Summarize(std::vector<double> values);
