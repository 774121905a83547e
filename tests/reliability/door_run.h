// Running the real door as a BBS runs it, for the reliability tests: a copy
// of the sample installation in a scratch directory, the caller on a raw pty,
// the operator's terminal on a second, cooked pty that is drained while the
// door runs and checked afterwards, and the records the door left in
// "error.log".
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/drop_text.h"
#include "tests/support/files_text.h"
#include "tests/support/pty_process.h"
#include "tests/support/timing.h"

namespace reliability {

// A layout-1 drop file: port line, caller's name, minutes left, "GR" or not.
inline std::string Layout1Drop(const std::string& port, const std::string& name, const std::string& minutes,
                               bool ansi = true) {
    return Layout1DropText({.port = port,
                            .name = name,
                            .location = "Bramble Creek, OR",
                            .minutes = minutes,
                            .ansi = ansi,
                            .errorCorrecting = "Y"});
}

// A configuration for layout 1 with the bulletin door's four settings.
inline std::string Layout1Config(const std::string& dropPath, const std::string& ansiBulletin,
                                 const std::string& plainBulletin, const std::string& paging,
                                 const std::string& delay) {
    return DosLines(
        {dropPath, "1", "1", "4", "38400", "5", "60", ansiBulletin, plainBulletin, paging, delay});
}

// A bulletin of numbered lines, "Line 0001 ..." on.
inline std::string NumberedBulletin(int lines, size_t width = 60) {
    std::string text;
    for (int i = 1; i <= lines; ++i) {
        std::string number = std::to_string(i);
        std::string line =
            "Line " + std::string(number.size() < 4 ? 4 - number.size() : 0, '0') + number + " ";
        line.resize(width, '.');
        text += line + "\r\n";
    }
    return text;
}

// A scratch directory holding a copy of the sample installation; removed
// when the test ends.
struct Installation {
    std::string dir;
    Installation() {
        dir = MakeTempDir();
        std::filesystem::copy(ExamplesDir() + "/bulletin", dir, std::filesystem::copy_options::recursive);
    }
    ~Installation() { std::filesystem::remove_all(dir); }
    std::string Path(const std::string& name) const { return dir + "/" + name; }
    void Write(const std::string& name, const std::string& bytes) const { WriteWholeFile(Path(name), bytes); }
    std::string Read(const std::string& name) const { return ReadWholeFile(Path(name)); }
    bool Has(const std::string& name) const { return std::filesystem::exists(Path(name)); }
};

struct LogRecord {
    std::string stamp, user, error;
};

// The records of an error log, each checked to be whole: three lines ended
// by CR LF, the first the 51-character date and time line. A damaged log
// fails the test.
inline std::vector<LogRecord> LogRecords(const std::string& log) {
    static const std::regex kStamp(R"(\d\d-\d\d-\d{4}, \d\d:\d\d:\d\d \*{30})");
    std::vector<LogRecord> records;
    size_t at = 0;
    while (at < log.size()) {
        std::string lines[3];
        for (std::string& line : lines) {
            size_t end = log.find("\r\n", at);
            if (end == std::string::npos) {
                ADD_FAILURE() << "error.log ends inside a record at byte " << at;
                return records;
            }
            line = log.substr(at, end - at);
            at = end + 2;
        }
        EXPECT_TRUE(std::regex_match(lines[0], kStamp)) << "not a record's first line: " << lines[0];
        EXPECT_EQ(lines[1].rfind("User : ", 0), 0u) << "not a record's user line: " << lines[1];
        EXPECT_EQ(lines[2].rfind("Error: ", 0), 0u) << "not a record's error line: " << lines[2];
        records.push_back({lines[0], lines[1].substr(std::min<size_t>(7, lines[1].size())),
                           lines[2].substr(std::min<size_t>(7, lines[2].size()))});
    }
    return records;
}

inline std::vector<std::string> LogErrors(const std::string& log) {
    std::vector<std::string> errors;
    for (const LogRecord& record : LogRecords(log)) errors.push_back(record.error);
    return errors;
}

// The operator's terminal: a cooked pty, 80 x 25, that the door gets as its
// standard input, output and controlling terminal. Everything the door draws
// is drained in the background so the door never blocks on it.
class OperatorTerminal {
   public:
    OperatorTerminal() {
        winsize size{};
        size.ws_row = 25;
        size.ws_col = 80;
        if (openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) throw std::runtime_error("openpty");
        fcntl(master_, F_SETFD, FD_CLOEXEC);
        tcgetattr(slave_, &before_);
        reader_ = std::thread([this] { Drain(); });
    }
    ~OperatorTerminal() {
        stop_ = true;
        if (reader_.joinable()) reader_.join();
        if (master_ >= 0) close(master_);
        if (slave_ >= 0) close(slave_);
    }
    OperatorTerminal(const OperatorTerminal&) = delete;
    OperatorTerminal& operator=(const OperatorTerminal&) = delete;

    int slave() const { return slave_; }
    // Keys typed on this terminal's keyboard.
    void Type(const std::string& keys) {
        ASSERT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }
    std::string Output() {
        std::lock_guard<std::mutex> lock(mutex_);
        return output_;
    }
    // The terminal's modes as the shell left them before the door started:
    // line editing and echo on, output processing as it was.
    void ExpectRestored() {
        termios now{};
        ASSERT_EQ(tcgetattr(slave_, &now), 0);
        EXPECT_TRUE(now.c_lflag & ICANON) << "operator's terminal left without line editing";
        EXPECT_TRUE(now.c_lflag & ECHO) << "operator's terminal left without echo";
        EXPECT_EQ(now.c_lflag, before_.c_lflag);
        EXPECT_EQ(now.c_iflag, before_.c_iflag);
        EXPECT_EQ(now.c_oflag, before_.c_oflag);
    }
    // The terminal's window is closed: the kernel hangs the terminal up, and
    // the session it controls gets SIGHUP.
    void HangUp() {
        stop_ = true;
        reader_.join();
        close(master_);
        master_ = -1;
    }
    // The door left the alternate screen after it last entered it.
    bool LeftAlternateScreen() {
        for (int64_t until = NowMs() + 2000; NowMs() < until; usleep(5000)) {
            std::string out = Output();
            size_t entered = out.rfind("\x1b[?1049h");
            if (entered != std::string::npos && out.find("\x1b[?1049l", entered) != std::string::npos)
                return true;
        }
        return false;
    }
    // The door drew on this terminal (what it wrote may still be on its way).
    bool WasDrawnOn() {
        for (int64_t until = NowMs() + 2000; NowMs() < until; usleep(5000))
            if (Output().find("\x1b[") != std::string::npos) return true;
        return false;
    }

   private:
    void Drain() {
        char chunk[4096];
        while (!stop_) {
            pollfd p{master_, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0) continue;
            ssize_t n = read(master_, chunk, sizeof chunk);
            if (n > 0) {
                std::lock_guard<std::mutex> lock(mutex_);
                output_.append(chunk, static_cast<size_t>(n));
            }
        }
    }
    int master_ = -1, slave_ = -1;
    termios before_{};
    std::thread reader_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::string output_;
};

// CPU seconds used by the children reaped so far.
inline double ChildrenCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The kernel's numbers of the two poll calls, by the kernel's own machine
// (/proc shows the kernel's calls: a board's program run by qemu-user on a PC
// shows the PC's). poll() takes its time-out in milliseconds; ppoll(), which
// the C library of 64-bit ARM calls for poll(), points at a timespec.
struct PollCallNumbers {
    std::string poll, ppoll;
};
inline PollCallNumbers KernelPollCalls() {
    std::string machine = ReadWholeFile("/proc/sys/kernel/arch");
    if (machine.rfind("x86_64", 0) == 0) return {"7", "271"};
    if (machine.rfind("aarch64", 0) == 0) return {"", "73"};
    return {"7", "271"};
}

// A ppoll() waits for a time unless its timespec is zero; none waits for ever.
inline bool PpollWaits(pid_t pid, const std::string& timespecAddress) {
    unsigned long long address = std::stoull(timespecAddress, nullptr, 16);
    if (address == 0) return true;
    int mem = open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
    if (mem < 0) return true;
    long long timespec[2] = {0, 0};
    ssize_t got = pread(mem, timespec, sizeof timespec, static_cast<off_t>(address));
    close(mem);
    return got != static_cast<ssize_t>(sizeof timespec) || timespec[0] != 0 || timespec[1] != 0;
}

// Waits until the program rests in the platform's wait for input (a poll
// with a time-out), which a prompt enters only after it has thrown away
// keys typed ahead: keys sent from then on answer the prompt.
inline bool WaitUntilResting(pid_t pid, int timeoutMs = 5000) {
    static const PollCallNumbers calls = KernelPollCalls();
    std::string path = "/proc/" + std::to_string(pid) + "/syscall";
    for (int64_t until = NowMs() + timeoutMs; NowMs() < until;) {
        std::string seen = ReadWholeFile(path);
        std::istringstream syscall(seen);
        std::string number, fds, count, wait;
        syscall >> number >> fds >> count >> wait;
        if (number == calls.poll && wait != "0x0") return true;  // poll, with a time-out
        // ppoll, with a time-out, and still in the same call after its timespec was read
        if (number == calls.ppoll && PpollWaits(pid, wait) && ReadWholeFile(path) == seen) return true;
        usleep(1000);
    }
    return false;
}

// The door started as a BBS starts it: the configuration path as its one
// word, the caller's line named by DOOR_COM1, in the installation directory.
inline Child StartDoor(const std::string& program, const Installation& site, const std::string& config,
                       const std::string& callerDevice, OperatorTerminal* screen,
                       std::vector<std::string> extraEnv = {}) {
    SpawnOptions options;
    options.argv = {program};
    if (!config.empty()) options.argv.push_back(config);
    options.cwd = site.dir;
    options.env = {"TERM=xterm-256color"};
    if (!callerDevice.empty()) options.env.push_back("DOOR_COM1=" + callerDevice);
    for (std::string& entry : extraEnv) options.env.push_back(entry);
    if (screen != nullptr) {
        options.stdinFd = screen->slave();
        options.stdoutFd = screen->slave();
        options.controllingTty = screen->slave();
    }
    return Spawn(options);
}

// The door on a raw pty as the caller's line, drawing on an operator terminal.
struct PtyDoorRun {
    Installation site;
    OperatorTerminal screen;
    PtyPair caller = OpenRawPty();
    Child child;
    std::string received;
    int64_t hungUpAt = 0;

    ~PtyDoorRun() {
        if (child.pid > 0) WaitChild(child, 100);
        ClosePty(caller);
    }
    void Start(const std::string& program, const std::string& config) {
        child = StartDoor(program, site, config, caller.slaveName, &screen);
    }
    bool Await(const std::string& needle, int timeoutMs = 5000) {
        return ReadUntil(caller.master, received, needle, timeoutMs);
    }
    // Keys from the caller, once the door waits for them.
    void Send(const std::string& keys) {
        EXPECT_TRUE(WaitUntilResting(child.pid)) << "the door never waited for input";
        ASSERT_EQ(write(caller.master, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }
    void HangUp() {
        close(caller.master);
        caller.master = -1;
        hungUpAt = NowMs();
    }
};

// What a telnet client shows of a stream: commands dropped, IAC IAC as 255.
inline std::string TelnetText(const std::string& wire) {
    std::string text;
    for (size_t i = 0; i < wire.size(); ++i) {
        if (wire[i] != '\xff' || i + 1 >= wire.size()) {
            text += wire[i];
        } else if (wire[i + 1] == '\xff') {
            text += wire[++i];
        } else {
            i +=
                (wire[i + 1] >= '\xfb' && wire[i + 1] <= '\xfe') ? 2 : 1;  // WILL/WONT/DO/DONT take an option
        }
    }
    return text;
}

}  // namespace reliability
