// The program's start and end, its waits, and the signals a BBS sends it.
//
// Exit statuses: 0 for every orderly end, 1 for an error stop, and 128 plus
// the signal number when a signal ends the run: 143 for SIGTERM, the host
// system ending the door; 129 for SIGHUP in a local session; 130 and 131 for
// SIGINT and SIGQUIT, which the keyboard does not send while the operator's
// screen is drawn (Ctrl-C and Ctrl-\ are keys then) but another program may;
// the same for every other signal that would end the program, real-time
// signals included. A crash keeps its signal (and core dump) after the
// terminal is put back. No signal leaves a terminal in raw mode: SIGTSTP
// gives it back while the door is stopped.
//
// SIGHUP with a caller on the line is carrier loss, except when it comes with
// the operator's terminal hanging up (from the kernel, the door's own
// controlling terminal, or the shell it ran in relaying the hang-up): the
// door then goes on headless and the caller keeps the session. It ends
// every wait but a modem's handshake, the delay among them, so the door's
// next carrier test finds it at once. Once the program's end has begun (the
// files closing), a hang-up signal changes nothing.
#include "platform/posix/program/program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/files/files.h"
#include "platform/internal.h"
#include "platform/platform.h"
#include "platform/posix/console/console_server.h"
#include "platform/posix/screen/render.h"
#include "platform/program/program_end.h"

namespace {

constexpr int kExitSignalBase = 128;
constexpr int kProgramStderrWaitMs = 50;  // for a terminal that does not read

std::string ProgramTail;
std::vector<std::string> ProgramWords;
std::string ProgramInvokedAs;
// The self-pipe: a signal handler writes a byte so that PlatformWait wakes.
int ProgramWakeRead = -1;
volatile sig_atomic_t ProgramWakeWrite = -1;

void ProgramOpenWakePipe() {
    if (ProgramWakeRead >= 0) return;
    int fds[2];
    if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) return;  // waits then only time out
    ProgramWakeRead = fds[0];
    ProgramWakeWrite = fds[1];
}

void ProgramWake() {
    int saved = errno;
    if (ProgramWakeWrite >= 0) {
        char byte = 1;
        (void)!write(ProgramWakeWrite, &byte, 1);
    }
    errno = saved;
}

// Signals whose default is to end the program (SIGHUP has a handler of its
// own, below): each ends it here, tidily,
// and so does every real-time signal. Not SIGXFSZ: a write past the
// file-size limit is an ordinary write error.
constexpr int kProgramEndingSignals[] = {
    SIGINT,    SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU, SIGIO, SIGVTALRM, SIGPROF, SIGPWR,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
};

// Set when the program's end begins.
volatile sig_atomic_t ProgramEnding = 0;
// Faults: the terminal is put back, then the signal takes its course.
constexpr int kProgramCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS};

// The operator's terminal modes seen when the door was last stopped: the
// screen's own restore is spent then, so a later ending signal uses these.
struct termios ProgramTerminalModes;
volatile sig_atomic_t ProgramTerminalModesValid = 0;

// Async-signal-safe: no write half done, the terminals as they were before
// the door started.
// Gives back the caller's line modes and the operator's terminal.
void ProgramRestoreTerminals() {
    SerialEmergencyRestore();
    RenderEmergencyRestore();
    if (ProgramTerminalModesValid) tcsetattr(STDIN_FILENO, TCSANOW, &ProgramTerminalModes);
}

void ProgramEmergencyRestore() {
    ConsoleServerEmergencyRemove();
    ProgramRestoreTerminals();
}

extern "C" void ProgramOnSignal(int signal) {
    ProgramEmergencyRestore();
    _exit(kExitSignalBase + signal);
}

// A hang-up with a caller on the line is carrier loss, which the door
// notices at its next carrier test and logs, unless it is the operator's
// terminal that hung up: the wait then finds it gone and goes on without it.
// The kernel sends its hang-ups itself (to the terminal's session, and to a
// process group the shell's exit leaves behind); a shell whose terminal hung
// up relays one to its jobs. Without a caller, the operator's terminal has
// gone and the run ends.
extern "C" void ProgramOnHangUp(int signal, siginfo_t* info, void*) {
    if (ProgramEnding) return;
    if (SerialIsOpen()) {
        int saved = errno;
        if (!RenderTakeTerminalHangUp(info != nullptr && info->si_code == SI_KERNEL)) SerialNoteHangUp();
        errno = saved;
        ProgramWake();
        return;
    }
    ProgramOnSignal(signal);
}

// The operator's terminal changed size: the wait wakes and the screen is
// drawn again at the new size.
extern "C" void ProgramOnResize(int) {
    RenderNoteResize();
    ProgramWake();
}

extern "C" void ProgramOnCrash(int signal) {
    ProgramEmergencyRestore();
    raise(signal);  // the handler was reset on entry: this one is fatal
}

// Stops the door with the terminal given back, and takes raw mode up again
// once it is continued. SIGSTOP, because a door the BBS started in a session
// of its own would otherwise ignore the stop.
extern "C" void ProgramOnStop(int) {
    int saved = errno;
    struct termios raw;
    bool haveRaw = tcgetattr(STDIN_FILENO, &raw) == 0;
    // Only the terminals: a write-back under way goes on after the continue.
    ProgramRestoreTerminals();
    if (haveRaw && tcgetattr(STDIN_FILENO, &ProgramTerminalModes) == 0) ProgramTerminalModesValid = 1;
    kill(getpid(), SIGSTOP);
    if (haveRaw) tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    ProgramWake();
    errno = saved;
}

// Installs a handler only where the signal still has its default action, so
// that whatever the host or a debugger set up (SIGHUP ignored by nohup, a
// profiler's SIGPROF, a sanitizer's fault handlers) stays as it is.
void ProgramCatch(int signal, void (*handler)(int), int flags) {
    struct sigaction old = {};
    if (sigaction(signal, nullptr, &old) != 0 || old.sa_handler != SIG_DFL) return;
    struct sigaction action = {};
    action.sa_handler = handler;
    sigfillset(&action.sa_mask);
    action.sa_flags = flags;
    sigaction(signal, &action, nullptr);
}

// The same for a handler that is told where the signal came from.
void ProgramCatchWithInfo(int signal, void (*handler)(int, siginfo_t*, void*), int flags) {
    struct sigaction old = {};
    if (sigaction(signal, nullptr, &old) != 0 || old.sa_handler != SIG_DFL) return;
    struct sigaction action = {};
    action.sa_sigaction = handler;
    sigfillset(&action.sa_mask);
    action.sa_flags = flags | SA_SIGINFO;
    sigaction(signal, &action, nullptr);
}

// The signal pipe's slot in the wait: a signal handled while the door sleeps
// (a hang-up, a continue after a stop) wakes it.
int ProgramWakeWaitFds(pollfd* slots, int room) {
    if (ProgramWakeRead < 0 || room < 1) return 0;
    slots[0] = {ProgramWakeRead, POLLIN, 0};
    return 1;
}

// True when a signal woke the wait.
bool ProgramWakeWaitDone(const pollfd* slots, int count) {
    if (count < 1 || !(slots[0].revents & POLLIN)) return false;
    char drain[64];
    while (read(ProgramWakeRead, drain, sizeof drain) > 0) {
    }
    return true;
}

// The keyboard's slot among the operator's terminal's: what the wait found
// there stands for the keyboard's next look.
void ProgramKeyboardWaitDone(const pollfd* slots, int count) {
    int keyboard = KeyboardFd();
    for (int i = 0; i < count; ++i)
        if (slots[i].fd == keyboard && (slots[i].events & POLLIN))
            KeyboardWaitDone((slots[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0);
}

}  // namespace

// ------------------------------------------------- the steps of the ends

void ProgramEndBegins() { ProgramEnding = 1; }

bool ProgramSignalEndsTidily(const struct sigaction& action) {
    return !(action.sa_flags & SA_SIGINFO) && action.sa_handler == ProgramOnSignal;
}
// The order of the ends is the shared one (platform/program/program_end.cpp); these
// are the steps that touch this machine.

// The terminal given back, then a console attached from elsewhere let go:
// its last frame shows what the operator's screen showed last.
void ProgramRestoreTerminal() {
    RenderStop();
    ConsoleServerStop();
}

// On a terminal (the operator's, which may have stopped reading) the line is
// written without blocking and given a moment at most; a log file or a pipe
// the host reads takes it whole. Standard error that is the caller's
// connection (an inetd-style start, a pty shared with the line) gets nothing:
// the system log has every such line.
void ProgramStderrLine(const std::string& line) {
    if (SerialSharesFile(STDERR_FILENO)) return;
    std::string text = line + "\n";
    const char* data = text.data();
    size_t left = text.size();
    int fd = STDERR_FILENO;
    int own =
        isatty(STDERR_FILENO) ? open("/proc/self/fd/2", O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC) : -1;
    if (own >= 0) fd = own;
    int64_t until = ClockMonotonicMs() + kProgramStderrWaitMs;
    while (left > 0) {
        ssize_t n = write(fd, data, left);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN && ClockMonotonicMs() < until) {
            pollfd room = {fd, POLLOUT, 0};
            poll(&room, 1, static_cast<int>(until - ClockMonotonicMs()));
            continue;
        }
        if (n <= 0) break;
        data += n;
        left -= static_cast<size_t>(n);
    }
    if (own >= 0) close(own);
}

// While the operator's screen is drawn on the terminal, the line on the
// console is the one to see; standard error there would break the screen.
void ProgramWarnLine(const std::string& line) {
    if (!(RenderActive() && isatty(STDERR_FILENO))) ProgramStderrLine(line);
}

void ProgramExitCode(int code) { std::exit(code); }

void ProgramExitOnError(const std::string&) { std::exit(1); }

void ProgramExitAtOnce(const std::string&) { _exit(1); }

namespace {

// The program's own steps are there from the moment it is loaded, for an end
// that comes before PlatformStart.
bool ProgramJoinEnds() {
    ProgramEnd.begins = ProgramEndBegins;
    ProgramEnd.restoreTerminal = ProgramRestoreTerminal;
    ProgramEnd.stderrLine = ProgramStderrLine;
    ProgramEnd.warnLine = ProgramWarnLine;
    ProgramEnd.exitCode = ProgramExitCode;
    ProgramEnd.exitOnError = ProgramExitOnError;
    ProgramEnd.exitAtOnce = ProgramExitAtOnce;
    return true;
}
[[maybe_unused]] const bool ProgramEndsJoined = ProgramJoinEnds();

}  // namespace

void PlatformStart(int argc, char** argv) {
    ProgramTail.clear();
    ProgramInvokedAs = argc > 0 && argv[0] != nullptr ? argv[0] : "";
    ProgramWords.assign(argv + (argc > 0 ? 1 : 0), argv + argc);
    for (int i = 1; i < argc; ++i) {
        if (i > 1) ProgramTail += ' ';
        ProgramTail += argv[i];
    }
    ProgramOpenWakePipe();

    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
    ProgramCatchWithInfo(SIGHUP, ProgramOnHangUp, SA_RESTART);
    for (int s : kProgramEndingSignals) ProgramCatch(s, ProgramOnSignal, SA_RESTART);
    for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) ProgramCatch(s, ProgramOnSignal, SA_RESTART);
    for (int s : kProgramCrashSignals) ProgramCatch(s, ProgramOnCrash, SA_RESETHAND | SA_NODEFER);
    ProgramCatch(SIGTSTP, ProgramOnStop, SA_RESTART);
    ConsoleServerArm();
    // Before the screen starts, so that ncurses leaves the size to the renderer.
    ProgramCatch(SIGWINCH, ProgramOnResize, SA_RESTART);
    RenderHeadlessChosen();  // a bad DOOR_HEADLESS stops the door before it sends anything
}

std::string CommandTail() { return ProgramTail; }

std::vector<std::string> CommandWords() { return ProgramWords; }

std::string ProgramName() {
    std::string name = ProgramInvokedAs.substr(ProgramInvokedAs.find_last_of('/') + 1);
    return name.empty() ? "door" : name;
}

// The screen is drawn, or will be at the next refresh, exactly when standard
// input and output are a terminal that the caller is not on and the door is
// not headless by choice. Standard error is left alone only when it is that
// screen, or the caller's connection.
void PlatformNote(const std::string& text) {
    bool drawn = RenderActive() || (!RenderHeadlessChosen() && isatty(STDIN_FILENO) &&
                                    isatty(STDOUT_FILENO) && !SerialIsOpen());
    if (drawn && isatty(STDERR_FILENO)) return;
    ProgramStderrLine(PlatformVisibleText(text));
}

// One poll over every source the door waits on, until the deadline or what
// the wait is for happens. Each source fills its slots of the poll (and may
// shorten the time-out: a modem's carrier shows on no descriptor) and then
// takes what the poll found in them, so that the checks after a wake-up need
// not look again. A new source joins with the same two calls: one that fills
// its slots before the sleep, one that takes their results after it. Whatever
// the wait is for, the operator's terminal gets its frames, an attached
// console is served (a connect, a frame sent) and the caller's line takes
// the output it still holds; keys wake only a wait that is for them.
void ProgramWaitUntil(int64_t deadline, WaitWake wake) {
    const bool keysWake =
        wake == WaitWake::Input || wake == WaitWake::RoomOrKey || wake == WaitWake::DrainedOrKey;
    if (wake == WaitWake::Time || wake == WaitWake::Delay) {
        RenderRefreshSoon();
    } else {
        RenderRefresh();
        ConsoleServerRefresh();
    }
    ProgramOpenWakePipe();
    for (;;) {
        constexpr int kWaitSlots = kRenderPollMax + 3 + kConsoleServerMaxFds;
        pollfd fds[kWaitSlots];
        int64_t left = deadline - ClockMonotonicMs();
        // At most a day at a time: a write waiting for a reader has no deadline.
        constexpr int64_t kWaitLongestMs = 86400000;
        int32_t waitMs = left < 0 ? 0 : static_cast<int32_t>(std::min(left, kWaitLongestMs));
        // Keys wait in the keyboard's buffer for a wait that is not for them.
        int count = RenderPollFds(fds, keysWake);
        const int lineAt = count;
        count += SerialWaitFds(fds + count, kWaitSlots - count - 1 - kConsoleServerMaxFds, waitMs, wake);
        const int wakeAt = count;
        count += ProgramWakeWaitFds(fds + count, kWaitSlots - count);
        const int consoleAt = count;
        count += ConsoleServerPollFds(fds + count, kConsoleServerMaxFds);

        int ready = ProgramSleep(fds, count, waitMs);
        bool interrupted = ready < 0 && errno == EINTR;
        bool woke = false;
        // Interrupted by a signal, the sources' next looks see what it did.
        if (ready >= 0) {
            if (ready > 0) {
                int keyboard = KeyboardFd();
                for (int i = 0; i < lineAt; ++i)
                    if (fds[i].fd == keyboard && fds[i].revents != 0 && keysWake) woke = true;
                RenderPollDone(fds, lineAt);
            }
            ProgramKeyboardWaitDone(fds, lineAt);
            if (SerialWaitDone(fds + lineAt, wakeAt - lineAt, wake)) woke = true;
        }
        bool signalled = ProgramWakeWaitDone(fds + wakeAt, consoleAt - wakeAt);
        bool connect = ConsoleServerConnectSignalled();
        if (ConsoleServerHandle(fds + consoleAt, count - consoleAt) && keysWake) return;
        if (woke) return;
        if (wake == WaitWake::Input) {
            // The door's wait: any signal, or a time-out a source shortened,
            // lets the door look again.
            if (ready == 0 || signalled || (ready < 0 && !(interrupted && connect))) return;
        } else if (ready < 0 && !interrupted) {
            return;  // poll itself failed: no spinning on it
        }
        if (ClockMonotonicMs() >= deadline) return;
    }
}

void PlatformWait(int32_t maxMs) {
    SerialFlush();
    ProgramWaitUntil(ClockMonotonicMs() + (maxMs < 0 ? 0 : maxMs), WaitWake::Input);
}

// No keys are read and neither carrier nor time is looked at, but a hang-up
// signal for the caller's line (the BBS telling the door its caller has
// gone) ends the delay at once, for the door's next carrier test to find. The
// screens are kept up to date and the line takes what output it still holds;
// keys typed wait for the door's next look at the keyboard, F5 among them.
void DelaySeconds(int32_t seconds) {
    SerialFlush();
    RenderRefresh();
    ConsoleServerRefresh();
    if (seconds <= 0) return;
    ProgramWaitUntil(ClockMonotonicMs() + static_cast<int64_t>(seconds) * 1000, WaitWake::Delay);
}
