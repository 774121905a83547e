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

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/files/files.h"
#include "platform/internal.h"
#include "platform/platform.h"
#include "platform/posix/console/console_server.h"
#include "platform/posix/program/started.h"
#include "platform/posix/program/wake.h"
#include "platform/posix/screen/render.h"
#include "platform/program/program_end.h"

namespace {

constexpr int kExitSignalBase = 128;
constexpr int kProgramStderrWaitMs = 50;  // for a terminal that does not read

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

// The operator's terminal has gone for good: a session without a caller has
// no one left, and ends as the hang-up signal would have ended it, when that
// signal is not ignored.
void ProgramOnTerminalGone() {
    if (!SerialIsOpen()) raise(SIGHUP);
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

}  // namespace

// ------------------------------------------------- the steps of the ends

void ProgramEndBegins() { ProgramEnding = 1; }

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
    ProgramTakeCommandLine(argc, argv);
    ProgramTidyEnd = ProgramOnSignal;
    RenderOnTerminalGone = ProgramOnTerminalGone;
    ProgramOpenWakePipe();

    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
    ProgramCatchWithInfo(SIGHUP, ProgramOnHangUp, SA_RESTART);
    for (int s : kProgramEndingSignals) ProgramCatch(s, ProgramOnSignal, SA_RESTART);
    for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) ProgramCatch(s, ProgramOnSignal, SA_RESTART);
    for (int s : kProgramCrashSignals) ProgramCatch(s, ProgramOnCrash, SA_RESETHAND | SA_NODEFER);
    ProgramCatch(SIGTSTP, ProgramOnStop, SA_RESTART);
    KeyboardArm();
    RenderArm();
    ConsoleServerArm();
    // Before the screen starts, so that ncurses leaves the size to the renderer.
    ProgramCatch(SIGWINCH, ProgramOnResize, SA_RESTART);
    RenderHeadlessChosen();  // a bad DOOR_HEADLESS stops the door before it sends anything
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
