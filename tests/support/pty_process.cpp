// Ptys, child programs and the paths the build gives the end-to-end tests.
// Every read has a time-out and a child that does not end is killed, so a
// hanging door fails its test instead of hanging the test run.
#include "tests/support/pty_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <stdexcept>
#include <thread>

// Starts programs on pipes and pseudo-terminals, collects what they print and waits for their end.
// Spawn prepares the arguments, the environment and a stderr pipe, then forks; the child side
// rearranges its descriptors and calls execve, while the parent keeps a Child. That Child's pid is
// the key into a shared map of stderr text, which WaitChild and ChildStderr both fill from the
// pipe. The reading functions poll a descriptor against a deadline on the steady clock.
extern char** environ;

namespace {

// What each child wrote to its standard error, kept after the pipe is closed.
std::map<pid_t, std::string> gChildStderr;

int64_t PtyNowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

[[noreturn]] void PtyFail(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

// Moves whatever the child's stderr pipe holds into its record; closes the
// pipe at end of file.
void PtyDrainStderr(Child& child) {
    // The pipe is -1 once end of file was seen or when stderr went elsewhere, so repeated calls do
    // nothing.
    if (child.stderrPipe < 0) return;
    std::string& text = gChildStderr[child.pid];
    char buffer[4096];
    for (;;) {
        ssize_t n = read(child.stderrPipe, buffer, sizeof buffer);
        if (n > 0) {
            text.append(buffer, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) {
            close(child.stderrPipe);
            child.stderrPipe = -1;
        }
        // The parent's end is non-blocking: an empty pipe fails with EAGAIN and leaves the loop
        // here, still open for the next call.
        return;
    }
}

// The child side of Spawn: only async-signal-safe calls from here on.
[[noreturn]] void PtyExecChild(const SpawnOptions& options, char* const* argv, char* const* envp,
                               int stderrWrite) {
    // A blocked mask and ignored signals survive execve, so without this reset the program would
    // inherit the test's settings and might not react to a hang-up.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int sig : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGCHLD}) signal(sig, SIG_DFL);

    if (options.controllingTty >= 0) {
        // TIOCSCTTY needs a session leader without a terminal. The new session also makes the
        // child's pid its group number, which WaitChild relies on to kill the whole group.
        if (setsid() < 0) _exit(126);
        if (ioctl(options.controllingTty, TIOCSCTTY, 0) < 0) _exit(126);
    }
    int in = options.stdinFd >= 0 ? options.stdinFd : open("/dev/null", O_RDONLY);
    int out = options.stdoutFd >= 0 ? options.stdoutFd : open("/dev/null", O_WRONLY);
    int err = options.stderrFd >= 0 ? options.stderrFd : stderrWrite;
    // Copies above the standard numbers first, so that a source that is
    // itself 0, 1 or 2 is not overwritten before it is used.
    int sources[3] = {in, out, err};
    int copies[3];
    // With stdinFd 1 and stdoutFd 0, a direct dup2 onto 0 would destroy the source meant for 1.
    // Duplicating both to numbers from 10 up avoids that, and the duplicates carry no
    // close-on-exec flag.
    for (int i = 0; i < 3; ++i) {
        copies[i] = fcntl(sources[i], F_DUPFD, 10);
        if (copies[i] < 0) _exit(126);
    }
    // Taken before the dup2 calls below, since inheritFd may itself be 0, 1 or 2. It is put in
    // place only after them, since inheritAs may be a number that one of the copies holds.
    int inherited = options.inheritAs >= 3 ? fcntl(options.inheritFd, F_DUPFD, 10) : -1;
    if (options.inheritAs >= 3 && inherited < 0) _exit(126);
    for (int i = 0; i < 3; ++i) {
        if (dup2(copies[i], i) < 0) _exit(126);
    }
    if (inherited >= 0 && dup2(inherited, options.inheritAs) < 0) _exit(126);
    // Nothing else of the test leaks into the door (a pty master held open
    // would keep the caller's line from ever hanging up).
    bool closed = inherited < 0 ? close_range(3, ~0U, 0) == 0
                                : close_range(3, static_cast<unsigned>(options.inheritAs) - 1, 0) == 0 &&
                                      close_range(static_cast<unsigned>(options.inheritAs) + 1, ~0U, 0) == 0;
    // Also reached when inheritAs is 3: the first range would then run from 3 to 2, which
    // close_range rejects, and the loop closes the descriptors one by one.
    if (!closed) {
        for (int fd = 3; fd < 1024; ++fd)
            if (fd != options.inheritAs) close(fd);
    }

    // The directory changes before execve, so a relative argv[0] is looked up from cwd.
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) < 0) _exit(126);
    execve(argv[0], argv, envp);
    // Reached only when execve fails. The text goes to descriptor 2, so with the default pipe it
    // turns up in ChildStderr.
    static const char kMessage[] = "spawn: cannot execute the program\n";
    ssize_t ignored = write(2, kMessage, sizeof kMessage - 1);
    (void)ignored;
    // 127 means the program could not be executed, 126 that the set-up before it failed. _exit
    // skips the exit handlers and stdio buffers copied from the test.
    _exit(127);
}

}  // namespace

PtyPair OpenRawPty(int rows, int cols) {
    PtyPair pty;
    // O_NOCTTY keeps the pty from becoming the test's own controlling terminal.
    pty.master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (pty.master < 0) PtyFail("posix_openpt");
    if (grantpt(pty.master) < 0 || unlockpt(pty.master) < 0) {
        close(pty.master);
        PtyFail("grantpt/unlockpt");
    }
    char name[128];
    if (ptsname_r(pty.master, name, sizeof name) != 0) {
        close(pty.master);
        PtyFail("ptsname_r");
    }
    pty.slaveName = name;
    pty.slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (pty.slave < 0) {
        close(pty.master);
        PtyFail("open " + pty.slaveName);
    }
    termios modes;
    if (tcgetattr(pty.slave, &modes) == 0) {
        cfmakeraw(&modes);
        tcsetattr(pty.slave, TCSANOW, &modes);
    }
    winsize size{};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(cols);
    ioctl(pty.master, TIOCSWINSZ, &size);
    // Only the master is switched; the slave stays blocking for the program that gets it.
    fcntl(pty.master, F_SETFL, fcntl(pty.master, F_GETFL) | O_NONBLOCK);
    return pty;
}

void ClosePty(PtyPair& pty) {
    if (pty.master >= 0) close(pty.master);
    if (pty.slave >= 0) close(pty.slave);
    pty.master = pty.slave = -1;
}

Child Spawn(const SpawnOptions& options) {
    if (options.argv.empty()) throw std::runtime_error("Spawn: no program given");

    // Everything the child needs is built before fork.
    std::vector<char*> argv;
    for (const std::string& arg : options.argv) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    std::vector<std::string> envText;
    for (char** e = environ; *e; ++e) envText.emplace_back(*e);
    // "NAME=value" sets NAME; a bare "NAME" removes it.
    for (const std::string& entry : options.env) {
        size_t equals = entry.find('=');
        // The "=" is part of the key, so replacing "TERM" leaves "TERMINFO=..." alone.
        std::string key = (equals == std::string::npos ? entry : entry.substr(0, equals)) + "=";
        std::erase_if(envText,
                      [&](const std::string& existing) { return existing.compare(0, key.size(), key) == 0; });
        if (equals != std::string::npos) envText.push_back(entry);
    }
    std::vector<char*> envp;
    // Pointers are taken only after envText has its final size, because a later push_back could
    // move the strings.
    for (std::string& entry : envText) envp.push_back(entry.data());
    envp.push_back(nullptr);

    int pipeFds[2] = {-1, -1};
    if (options.stderrFd < 0 && pipe2(pipeFds, O_CLOEXEC) < 0) PtyFail("pipe");

    pid_t pid = fork();
    if (pid < 0) {
        if (pipeFds[0] >= 0) {
            close(pipeFds[0]);
            close(pipeFds[1]);
        }
        PtyFail("fork");
    }
    if (pid == 0) PtyExecChild(options, argv.data(), envp.data(), pipeFds[1]);

    Child child;
    child.pid = pid;
    if (pipeFds[0] >= 0) {
        // While the parent held this write end, the read end would never report end of file.
        close(pipeFds[1]);
        fcntl(pipeFds[0], F_SETFL, fcntl(pipeFds[0], F_GETFL) | O_NONBLOCK);
        child.stderrPipe = pipeFds[0];
    }
    // The system may reuse a pid, so text from an earlier child with the same number is dropped.
    gChildStderr[pid].clear();
    return child;
}

int WaitChild(Child& child, int timeoutMs) {
    if (child.pid <= 0) return -1;
    int64_t deadline = PtyNowMs() + timeoutMs;
    int status = 0;
    for (;;) {
        // Drained on every turn, because a child blocked on a full stderr pipe would never end.
        PtyDrainStderr(child);
        pid_t done = waitpid(child.pid, &status, WNOHANG);
        if (done == child.pid) break;
        if (done < 0 && errno != EINTR) {
            child.pid = -1;
            return -1;
        }
        if (PtyNowMs() >= deadline) {
            kill(-child.pid, SIGKILL);  // its session, when it leads one
            kill(child.pid, SIGKILL);
            while (waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
            }
            PtyDrainStderr(child);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Picks up what the child wrote between the last drain and its end.
    PtyDrainStderr(child);
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // A child ended by SIGKILL, signal 9, gives 137.
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

std::string ChildStderr(Child& child) {
    PtyDrainStderr(child);
    auto found = gChildStderr.find(child.pid);
    return found == gChildStderr.end() ? std::string() : found->second;
}

bool ReadUntil(int fd, std::string& buffer, const std::string& needle, int timeoutMs) {
    int64_t deadline = PtyNowMs() + timeoutMs;
    for (;;) {
        // Searching the whole buffer finds a needle split over two reads. It also matches text
        // left from an earlier call, at once and even with a time-out of 0.
        if (buffer.find(needle) != std::string::npos) return true;
        int64_t left = deadline - PtyNowMs();
        if (left <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        int ready = poll(&p, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return buffer.find(needle) != std::string::npos;
        char chunk[4096];
        ssize_t n = read(fd, chunk, sizeof chunk);
        if (n > 0) {
            buffer.append(chunk, static_cast<size_t>(n));
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
            // End of file, or EIO once the other side of a pty is gone.
            return buffer.find(needle) != std::string::npos;
        }
    }
}

std::string ReadQuiet(int fd, int quietMs, int maxMs) {
    std::string text;
    int64_t deadline = PtyNowMs() + maxMs;
    for (;;) {
        int64_t left = deadline - PtyNowMs();
        if (left <= 0) return text;
        pollfd p{fd, POLLIN, 0};
        // Each arrival restarts the quiet period but not the deadline: with quietMs 200 and 50 ms
        // left, the wait is 50.
        int ready = poll(&p, 1, static_cast<int>(std::min<int64_t>(left, quietMs)));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return text;
        char chunk[4096];
        ssize_t n = read(fd, chunk, sizeof chunk);
        if (n > 0) {
            text.append(chunk, static_cast<size_t>(n));
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
            return text;
        }
    }
}

namespace {

// Whether every folder above path lets other users through, as a program
// run as another user needs.
bool ReachableByOthers(const std::string& path) {
    for (std::filesystem::path dir = std::filesystem::path(path).parent_path(); !dir.empty();
         dir = dir.parent_path()) {
        struct stat st {};
        if (stat(dir.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0) return false;
        // The root is its own parent, so the walk would not end without this; a relative path ends
        // at the empty parent instead.
        if (dir == dir.root_path()) break;
    }
    return true;
}

}  // namespace

std::string ForAnyUser(const std::string& program) {
    static std::map<std::string, std::string> copies;
    auto known = copies.find(program);
    if (known != copies.end()) return known->second;
    std::string usable = program;
    if (!ReachableByOthers(program)) {
        // Left in /tmp when the tests end: a forked child's exit must not
        // remove what its parent still runs.
        std::string dir = MakeTempDir();
        // mkdtemp creates the folder with mode 0700, which would keep other users out.
        chmod(dir.c_str(), 0755);
        usable = CopyForAnotherUser(program, dir);
    }
    copies[program] = usable;
    return usable;
}

std::string BulletinBinary() { return ForAnyUser(DOOR_BULLETIN_BINARY); }
std::string ExamplesDir() { return DOOR_EXAMPLES_DIR; }
std::string ProbeBinary(const std::string& name) { return std::string(DOOR_PROBE_DIR) + "/" + name; }
std::string BuildDir() { return DOOR_BUILD_DIR; }

std::string CopyForAnotherUser(const std::string& program, const std::string& dir) {
    std::string copy = dir + "/" + std::filesystem::path(program).filename().string();
    std::filesystem::copy_file(program, copy, std::filesystem::copy_options::overwrite_existing);
    chmod(copy.c_str(), 0755);
    return copy;
}

std::string MakeTempDir() {
    char pattern[] = "/tmp/doorkit-XXXXXX";
    // mkdtemp writes the final name over the X characters, so the pattern must be a writable
    // array.
    if (!mkdtemp(pattern)) PtyFail("mkdtemp");
    return pattern;
}

long ProcessCpuTicks(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The program name stands in parentheses and may hold spaces or ")" itself, so only the last
    // ")" marks its end.
    size_t end = stat.rfind(')');
    if (end == std::string::npos) return -1;
    // After the name: state is field 3; utime and stime are fields 14 and 15.
    std::istringstream fields(stat.substr(end + 2));
    std::string field;
    long ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i)
        if (i >= 14) ticks += std::stol(field);
    return ticks;
}

int64_t ProcessCpuMs(pid_t pid) {
    long ticks = ProcessCpuTicks(pid);
    // Multiplying first keeps the fraction: 25 ticks at 100 a second give 250 ms, where dividing
    // first would give 0.
    return ticks < 0 ? -1 : int64_t{ticks} * 1000 / sysconf(_SC_CLK_TCK);
}

std::string Shell(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    // The command's exit status is dropped, so a failing command shows only through what it
    // printed.
    pclose(pipe);
    return out;
}
