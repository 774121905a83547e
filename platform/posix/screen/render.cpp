// The operator's screen: the console model drawn on the terminal the door was
// started from, through ncurses. Only rows that changed since the last frame
// are drawn, and long output is drawn at most once a frame interval, so the
// screen costs little next to the caller's line.
//
// ncurses writes its frames into a pipe, never to the terminal itself: the
// renderer moves them on through a non-blocking descriptor of the terminal.
// While the terminal has not taken a frame whole, no new one is made; the
// console model keeps the changed rows marked, so the next frame, once the
// terminal reads again, brings it up to date in one piece. A terminal that
// stops reading thus holds back one frame at most, and nothing it owes is
// ever cut in the middle of a sequence. The terminal modes are the
// renderer's own business for the same reason: ncurses sees only the pipe.
//
// A short terminal shows the bottom of the PC screen, the status rows
// always; a narrow one its left part. A marker in the top right corner tells
// the operator that part of the screen is cut off.
#define NCURSES_WIDECHAR 1
#include "platform/posix/screen/render.h"

#include <curses.h>
#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <term.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

#include "platform/internal.h"
#include "platform/posix/console/console_server.h"
#include "platform/posix/program/wait.h"
#include "platform/posix/screen/render_state.h"
#include "platform/posix/screen/screen_state.h"
#include "platform/screen/console_model.h"
#include "platform/text/cp437.h"

namespace {

constexpr int64_t kRenderFrameMs = 15;
constexpr int kRenderEscDelayMs = 25;
constexpr size_t kRenderRestoreBytes = 256;
// Room in the pipe ncurses writes to: far more than the largest frame (every
// cell of the screen with its own colours), so ncurses never waits on it.
constexpr int kRenderPipeBytes = 1 << 20;
// How long the end of a run gives a terminal that does not read to take the
// last frame and the restore.
constexpr int kRenderStopWaitMs = 50;
constexpr int64_t kRenderStalledMs = 1000;

// What RenderEmergencyRestore writes, prepared while it is safe to allocate.
char gRenderRestoreText[kRenderRestoreBytes];
size_t gRenderRestoreLength = 0;
termios gRenderRestoreModes;
bool gRenderRestoreModesValid = false;
// Set when RenderEmergencyRestore has given the terminal back.
volatile sig_atomic_t gRenderHandedBack = 0;
// 1 once the screen has been drawn on the terminal on standard input, which
// is then the operator's; 2 once a hang-up signal has been put down to that
// terminal hanging up.
volatile sig_atomic_t gRenderTerminalKnown = 0;

// The terminal shows the PC glyphs only in a UTF-8 locale; an operator
// without one set still has a terminal that takes UTF-8.
bool RenderUseUtf8Locale() {
    const char* tried[] = {"", "C.UTF-8", "C.utf8", "en_US.UTF-8"};
    for (const char* name : tried) {
        if (setlocale(LC_CTYPE, name) && std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0) return true;
    }
    setlocale(LC_CTYPE, "");
    return false;
}

// The screen is drawn only on a terminal whose type is known and that can
// place the cursor; the operator is told when it is not drawn.
bool RenderTerminalCanDraw() {
    const char* type = getenv("TERM");
    std::string name = type && *type ? type : "(none)";
    int error = 0;
    if (setupterm(type, STDOUT_FILENO, &error) != OK) {
        PlatformWarn("local screen not drawn: unknown terminal type " + name);
        return false;
    }
    const char* cup = tigetstr("cup");
    bool addressable = cup != nullptr && cup != reinterpret_cast<const char*>(-1);
    del_curterm(cur_term);
    if (!addressable)
        PlatformWarn("local screen not drawn: terminal type " + name + " cannot place the cursor");
    return addressable;
}

// Appends a terminal capability without its padding marks ($<5>).
void RenderAppendCapability(const char* name) {
    const char* text = tigetstr(name);
    if (text == nullptr || text == reinterpret_cast<const char*>(-1)) return;
    for (const char* p = text; *p; ++p) {
        if (p[0] == '$' && p[1] == '<') {
            const char* end = std::strchr(p, '>');
            if (end) {
                p = end;
                continue;
            }
        }
        if (gRenderRestoreLength + 1 >= kRenderRestoreBytes) return;
        gRenderRestoreText[gRenderRestoreLength++] = *p;
    }
}

void RenderPrepareEmergencyRestore() {
    gRenderRestoreLength = 0;
    gRenderRestoreText[gRenderRestoreLength++] = '\x18';  // CAN ends a sequence cut off mid-frame
    for (const char* name : {"sgr0", "cnorm", "rmkx", "rmcup"}) RenderAppendCapability(name);
    gRenderRestoreModes = Render.savedModes;
    gRenderRestoreModesValid = Render.savedModesValid;
    gRenderRestoreArmed = 1;
}

// The one descriptor of the terminal the renderer writes to, non-blocking.
bool RenderOpenScreen() {
    char path[32];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", STDOUT_FILENO);
    int fd = open(path, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const char* name = ttyname(STDOUT_FILENO);
        if (name) fd = open(name, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    }
    if (fd >= 0 && isatty(fd)) {
        Render.screenFd = fd;
        Render.ownScreenFd = true;
    } else {
        if (fd >= 0) close(fd);
        int flags = fcntl(STDOUT_FILENO, F_GETFL);
        if (flags < 0 || fcntl(STDOUT_FILENO, F_SETFL, flags | O_NONBLOCK) != 0) return false;
        Render.screenFd = STDOUT_FILENO;
        Render.ownScreenFd = false;
        Render.screenFlags = flags;
        gRenderRestoreFlags = flags;
    }
    gRenderScreenFd = Render.screenFd;
    return true;
}

bool RenderOpenPipe() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    // Larger than any frame where the system allows it; 64 KB otherwise,
    // which holds every ordinary frame.
    if (fcntl(fds[1], F_SETPIPE_SZ, kRenderPipeBytes) < 0) fcntl(fds[1], F_SETPIPE_SZ, kRenderPipeBytes / 4);
    fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);
    Render.pipeOut = fdopen(fds[1], "w");
    if (Render.pipeOut == nullptr) {
        close(fds[0]);
        close(fds[1]);
        return false;
    }
    Render.pipeRead = fds[0];
    return true;
}

void RenderClosePipe() {
    if (Render.pipeOut) fclose(Render.pipeOut);
    if (Render.pipeRead >= 0) close(Render.pipeRead);
    Render.pipeOut = nullptr;
    Render.pipeRead = -1;
}

// Raw keys and no output processing, as ncurses would set them if it wrote
// to the terminal: every key reaches the door as typed (Ctrl-C, Ctrl-\,
// Ctrl-S and Ctrl-Q too), and the bytes of a frame reach the screen as
// written (no line-feed or tab translation).
void RenderSetRawModes() {
    if (!Render.savedModesValid) return;
    termios raw = Render.savedModes;
    raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    raw.c_oflag &= ~static_cast<tcflag_t>(ONLCR | OCRNL | ONLRET | TABDLY);
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    tcsetattr(STDIN_FILENO, TCSANOW, &raw);
}

// A signal handler gave the terminal back (RenderEmergencyRestore) and the
// door is still running: it was stopped and has been continued. ncurses still
// believes it is drawing; leaving and re-entering its mode takes the screen
// up again (alternate screen, keypad), and everything is redrawn.
void RenderResumeIfHandedBack() {
    if (!gRenderHandedBack) return;
    gRenderHandedBack = 0;
    // The restore ended whatever frame was under way; the redraw is whole.
    Render.owed.clear();
    Render.owedSent = 0;
    if (!Render.ownScreenFd) {
        fcntl(STDOUT_FILENO, F_SETFL, Render.screenFlags | O_NONBLOCK);
        gRenderRestoreFlags = Render.screenFlags;
    }
    endwin();
    RenderSetRawModes();
    RenderRedrawWhole();
    gRenderRestoreArmed = 1;
}

// ncurses asks a pipe in vain for the terminal's size and falls back to LINES
// and COLUMNS: those are set to the real size while it starts, then put back.
SCREEN* RenderNewScreen() {
    winsize size{};
    bool known = ioctl(Render.screenFd, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0;
    const char* names[2] = {"LINES", "COLUMNS"};
    std::string before[2];
    bool had[2];
    for (int i = 0; i < 2; ++i) {
        const char* value = getenv(names[i]);
        had[i] = value != nullptr;
        if (value) before[i] = value;
    }
    if (known) {
        setenv("LINES", std::to_string(size.ws_row).c_str(), 1);
        setenv("COLUMNS", std::to_string(size.ws_col).c_str(), 1);
    }
    SCREEN* screen = newterm(nullptr, Render.pipeOut, stdin);
    for (int i = 0; i < 2; ++i) {
        if (had[i]) {
            setenv(names[i], before[i].c_str(), 1);
        } else {
            unsetenv(names[i]);
        }
    }
    return screen;
}

// Until its screen has once been left and taken up again, ncurses hands each
// cursor move of a frame to the pipe on its own: a status row that changes
// once a minute costs three writes where one would do. So it is left and
// taken up again at once, before colours are set up (taking up a screen
// that has colours resets the terminal's palette) and before anything has
// reached the terminal: what leaving wrote is dropped, what taking up wrote
// (the alternate screen, a blank page) is the terminal's first frame.
void RenderLeaveAndResume() {
    endwin();
    RenderCollect();
    Render.owed.clear();
    Render.owedSent = 0;
    doupdate();
    RenderCollect();
}

// The screen in the door's waits: a frame owed goes out as the terminal
// takes it, and whatever the wait is for, the screen is brought up to date
// first (during a modem's handshake only once a frame interval).
void RenderWaitBegin(WaitWake wake) {
    if (wake == WaitWake::Time) {
        RenderRefreshSoon();
    } else {
        RenderRefresh();
    }
}

int RenderWaitFill(pollfd* slots, int room, int32_t&, WaitWake) {
    return room < 1 ? 0 : RenderPollFds(slots);
}

WaitAfter RenderWaitTake(const pollfd* slots, int count, int ready, WaitWake) {
    if (ready > 0) RenderPollDone(slots, count);
    return WaitAfter::GoesOn;
}

// ncurses on the new screen: raw keys with the terminal's function keys
// decoded, never waiting for a key, never putting off a frame.
void RenderSetUpCurses() {
    set_term(Render.screen);
    RenderLeaveAndResume();
    // The escape key alone must not hold up the door for long.
    set_escdelay(kRenderEscDelayMs);

    // ncurses keeps its own note of these; the terminal's modes are set below.
    raw();
    noecho();
    nonl();
    RenderSetRawModes();
    meta(stdscr, TRUE);
    keypad(stdscr, TRUE);
    KeyboardAddFallbacks();
    nodelay(stdscr, TRUE);
    intrflush(stdscr, FALSE);
    idlok(stdscr, TRUE);
    // Never put off a frame because a key is waiting: the screen must be
    // current whenever the door reads keys.
    typeahead(-1);
}

// The bell sounds after what was written before it; a terminal that does
// not read misses it.
void RenderBell() {
    if (ScreenPhase != RenderPhase::Drawing) return;
    RenderRefresh();
    if (RenderOwes()) return;
    beep();
    RenderCollect();
    RenderFlush();
}

}  // namespace

bool RenderHeadlessChosen() {
    if (!Render.headlessEnvironmentRead) {
        Render.headlessEnvironmentRead = true;
        const char* value = getenv("DOOR_HEADLESS");
        std::string text = value ? value : "";
        if (text == "1") Render.headlessChosen = true;
        if (text != "" && text != "0" && text != "1")
            PlatformErrorStop("DOOR_HEADLESS is \"" + PlatformVisibleText(text) +
                              "\": it takes 1 (never draw the operator's screen on this terminal) or 0");
    }
    return Render.headlessChosen;
}

void ConsoleSetHeadless() {
    Render.headlessChosen = true;
    Render.headlessEnvironmentRead = true;  // the option wins
    RenderStop();
    ScreenPhase = RenderPhase::Headless;
}

bool RenderStart() {
    if (ScreenPhase == RenderPhase::Drawing) return true;
    if (ScreenPhase == RenderPhase::Headless) return false;
    ScreenPhase = RenderPhase::Headless;
    if (RenderHeadlessChosen()) return false;
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) return false;

    Render.savedModesValid = tcgetattr(STDIN_FILENO, &Render.savedModes) == 0;
    // A signal from here on must find the modes to give back, even before the
    // rest of the restore is prepared below: raw mode comes first.
    gRenderRestoreLength = 0;
    gRenderRestoreModes = Render.savedModes;
    gRenderRestoreModesValid = Render.savedModesValid;
    gRenderRestoreArmed = 1;
    bool utf8 = RenderUseUtf8Locale();
    if (!RenderTerminalCanDraw()) {
        gRenderRestoreArmed = 0;
        return false;
    }
    if (!RenderOpenScreen() || !RenderOpenPipe()) {
        gRenderRestoreArmed = 0;
        RenderClosePipe();
        RenderCloseScreen();
        PlatformWarn("local screen not drawn: the terminal cannot be set up");
        return false;
    }
    Render.screen = RenderNewScreen();
    if (Render.screen == nullptr) {
        gRenderRestoreArmed = 0;
        RenderClosePipe();
        RenderCloseScreen();
        PlatformWarn("local screen not drawn: the terminal cannot be set up");
        return false;
    }
    RenderSetUpCurses();
    RenderTakeSize();

    RenderPrepareGlyphs(utf8);
    RenderPrepareColors();
    RenderPrepareEmergencyRestore();

    ScreenPhase = RenderPhase::Drawing;
    ScreenBell = RenderBell;
    gRenderTerminalKnown = 1;
    Render.cursorShown = true;
    RenderRedrawWhole();
    // The first frame goes with what taking up the screen wrote: one write.
    RenderDrawFrame();
    Render.lastFrameMs = RenderNowMs();
    return true;
}

void RenderSuppress() {
    RenderStop();
    ScreenPhase = RenderPhase::Headless;
    gRenderTerminalKnown = 0;  // the terminal carries the caller
}

void RenderRefresh() {
    if (ScreenPhase == RenderPhase::NotStarted) {
        RenderStart();
        return;  // a successful start has drawn the whole screen
    }
    if (ScreenPhase != RenderPhase::Drawing) return;
    RenderResumeIfHandedBack();
    // The last frame first; the next one waits until the terminal has it.
    if (RenderOwes() && !RenderFlush()) return;
    if (!ConsoleModel.changed && !gRenderResized) return;
    RenderDrawFrame();
    Render.lastFrameMs = RenderNowMs();
}

void RenderRefreshSoon() {
    if (ScreenPhase == RenderPhase::NotStarted) {
        RenderStart();
        return;
    }
    if (ScreenPhase != RenderPhase::Drawing) {
        ConsoleServerRefreshSoon();  // drawn nowhere here: an attached console may show it
        return;
    }
    if (!ConsoleModel.changed && !RenderOwes() && !gRenderResized) return;
    if (RenderNowMs() - Render.lastFrameMs >= kRenderFrameMs) RenderRefresh();
}

void RenderStop() {
    if (ScreenPhase != RenderPhase::Drawing) return;
    Render.stopping = true;
    // A terminal that has taken nothing for a while is not waited for at all.
    bool stalled = RenderOwes() && RenderNowMs() - Render.lastTakenMs >= kRenderStalledMs;
    int wait = stalled ? 0 : kRenderStopWaitMs;
    int64_t until = RenderNowMs() + wait;
    // The final screen, when the terminal takes it in time.
    if (RenderFlushWithin(wait)) RenderRefresh();
    gRenderRestoreArmed = 0;
    endwin();
    RenderCollect();
    int64_t left = until - RenderNowMs();
    if (ScreenPhase == RenderPhase::Drawing && !RenderFlushWithin(left > 0 ? static_cast<int>(left) : 0)) {
        // It does not read: at least the restore, should it take that.
        Render.owed.clear();
        Render.owedSent = 0;
        (void)!write(Render.screenFd, gRenderRestoreText, gRenderRestoreLength);
    }
    delscreen(Render.screen);
    Render.screen = nullptr;
    RenderClosePipe();
    if (ScreenPhase == RenderPhase::Drawing) {
        if (Render.savedModesValid) tcsetattr(STDIN_FILENO, TCSANOW, &Render.savedModes);
        RenderCloseScreen();
    }
    ScreenPhase = RenderPhase::Headless;
    Render.stopping = false;
}

void RenderEmergencyRestore() {
    if (!gRenderRestoreArmed) return;
    gRenderRestoreArmed = 0;
    int fd = gRenderScreenFd;
    // One try: a terminal that does not read is not waited for.
    size_t done = 0;
    while (fd >= 0 && done < gRenderRestoreLength) {
        ssize_t n = write(fd, gRenderRestoreText + done, gRenderRestoreLength - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    if (gRenderRestoreModesValid) tcsetattr(STDIN_FILENO, TCSANOW, &gRenderRestoreModes);
    if (gRenderRestoreFlags >= 0) fcntl(STDOUT_FILENO, F_SETFL, static_cast<int>(gRenderRestoreFlags));
    gRenderHandedBack = 1;
}

void RenderNoteResize() { gRenderResized = 1; }

bool RenderTakeTerminalHangUp(bool fromKernel) {
    if (gRenderTerminalKnown == 0 || (gRenderTerminalKnown == 2 && !fromKernel)) return false;
    pollfd terminal = {STDIN_FILENO, POLLIN, 0};
    if (poll(&terminal, 1, 0) != 1 || !(terminal.revents & (POLLHUP | POLLERR))) return false;
    gRenderTerminalKnown = 2;
    return true;
}

int RenderPollFds(pollfd* fds) {
    if (ScreenPhase != RenderPhase::Drawing) return 0;
    if (!RenderOwes() && !gRenderResized) return 0;
    fds[0] = {Render.screenFd, POLLOUT, 0};
    return 1;
}

void RenderPollDone(const pollfd* fds, int count) {
    if (ScreenPhase != RenderPhase::Drawing) return;
    bool room = false;
    for (int i = 0; i < count; ++i) {
        if (fds[i].revents & (POLLHUP | POLLERR | POLLNVAL)) {
            RenderForgetTerminal();
            return;
        }
        if (fds[i].fd == Render.screenFd && (fds[i].revents & POLLOUT)) room = true;
    }
    if (room) RenderRefresh();
}

void RenderArm() { WaitJoin({1, RenderWaitBegin, RenderWaitFill, RenderWaitTake}); }
