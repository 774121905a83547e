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
// The corner marker of a terminal too small for the whole screen: the top
// rows cut, the right side cut, or both.
constexpr wchar_t kRenderCutTop = L'^';
constexpr wchar_t kRenderCutRight = L'>';
constexpr wchar_t kRenderCutBoth = L'+';

// PC colour number 0-7 to the terminal's colour number.
constexpr short kRenderPcToCurses[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                        COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

struct RenderStateRecord {
    SCREEN* screen = nullptr;
    termios savedModes{};
    bool savedModesValid = false;
    int64_t lastFrameMs = 0;
    bool cursorShown = true;  // what the terminal was last told
    // The terminal for output, non-blocking; its own open of the device where
    // it can be (the shell's descriptor stays as it was), else standard
    // output with O_NONBLOCK set for the run and taken off at the end.
    int screenFd = -1;
    bool ownScreenFd = false;
    int screenFlags = 0;  // standard output's flags before, when borrowed
    // The pipe ncurses writes its frames to.
    int pipeRead = -1;
    FILE* pipeOut = nullptr;
    // Bytes of the last frame the terminal has not taken yet.
    std::string owed;
    size_t owedSent = 0;
    int64_t lastTakenMs = 0;  // when the terminal last took bytes or owed none
    bool stopping = false;    // the run is ending anyway
    // Never drawn on the door's terminal (--headless, DOOR_HEADLESS=1).
    bool headlessChosen = false;
    bool headlessEnvironmentRead = false;
    // The cells ncurses was last given, row by row; not valid after a blank
    // start or a change of size.
    ConsoleCell given[kConsoleRows][kConsoleCols];
    bool givenValid = false;
    // Per console byte and attribute byte, what a cell is drawn with.
    wchar_t glyph[256];
    attr_t cellAttr[256];
    short cellPair[256];
};

RenderStateRecord Render;

// What RenderEmergencyRestore writes, prepared while it is safe to allocate.
char gRenderRestoreText[kRenderRestoreBytes];
size_t gRenderRestoreLength = 0;
termios gRenderRestoreModes;
bool gRenderRestoreModesValid = false;
volatile sig_atomic_t gRenderRestoreArmed = 0;
// Set when RenderEmergencyRestore has given the terminal back.
volatile sig_atomic_t gRenderHandedBack = 0;
// The terminal's non-blocking descriptor and standard output's flags to put
// back, for the signal handlers.
volatile sig_atomic_t gRenderScreenFd = -1;
volatile sig_atomic_t gRenderRestoreFlags = -1;
// Set by SIGWINCH.
volatile sig_atomic_t gRenderResized = 0;
// 1 once the screen has been drawn on the terminal on standard input, which
// is then the operator's; 2 once a hang-up signal has been put down to that
// terminal hanging up.
volatile sig_atomic_t gRenderTerminalKnown = 0;

int64_t RenderNowMs() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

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

void RenderPrepareGlyphs(bool utf8) {
    for (int b = 0; b < 256; ++b) {
        wchar_t g = static_cast<wchar_t>(Cp437Glyph(static_cast<uint8_t>(b)));
        if (!utf8 || wcwidth(g) != 1) g = (g >= 0x20 && g < 0x7F) ? g : L'?';
        Render.glyph[b] = g;
    }
}

// Colour pairs for every attribute byte: 16 foregrounds on 8 backgrounds where
// the terminal has 16 colours, the bright ones as bold where it has 8, bold and
// reverse video where it has none. Bit 7 blinks.
void RenderPrepareColors() {
    bool colors = has_colors() && start_color() == OK;
    bool sixteen = colors && COLORS >= 16 && COLOR_PAIRS > 8 * 16;
    bool eight = colors && COLORS >= 8 && COLOR_PAIRS >= 8 * 8;
    for (int a = 0; a < 256; ++a) {
        int fg = a & 0x0F;
        int bg = (a >> 4) & 0x07;
        attr_t attr = (a & 0x80) ? A_BLINK : A_NORMAL;
        short pair = 0;
        if (sixteen) {
            pair = static_cast<short>(1 + bg * 16 + fg);
            if (a < 0x80) {
                init_pair(pair, static_cast<short>(kRenderPcToCurses[fg & 7] + (fg >= 8 ? 8 : 0)),
                          kRenderPcToCurses[bg]);
            }
        } else if (eight) {
            int index = bg * 8 + (fg & 7);
            if (COLOR_PAIRS > 8 * 8) {
                pair = static_cast<short>(1 + index);
            } else {
                // 64 pairs with pair 0 fixed to the terminal's grey on black:
                // that combination takes pair 0, black on black its number.
                pair = static_cast<short>(index == 7 ? 0 : index == 0 ? 7 : index);
            }
            if (a < 0x80 && pair != 0) {
                init_pair(pair, kRenderPcToCurses[fg & 7], kRenderPcToCurses[bg]);
            }
            if (fg >= 8) attr |= A_BOLD;
        } else {
            if (fg >= 8) attr |= A_BOLD;
            if (bg != 0) attr |= A_REVERSE;
        }
        Render.cellAttr[a] = attr;
        Render.cellPair[a] = pair;
    }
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

bool RenderOwes() { return Render.owedSent < Render.owed.size(); }

// Everything ncurses has written to the pipe, added to what the terminal owes.
void RenderCollect() {
    if (Render.pipeRead < 0) return;
    char chunk[16384];
    for (;;) {
        ssize_t n = read(Render.pipeRead, chunk, sizeof chunk);
        if (n > 0) {
            Render.owed.append(chunk, static_cast<size_t>(n));
            if (static_cast<size_t>(n) < sizeof chunk) return;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        return;
    }
}

// Hands the terminal as much of what it owes as it takes now; true when
// nothing is owed any more. A write error means the terminal has gone.
bool RenderFlush() {
    while (RenderOwes()) {
        ssize_t n = write(Render.screenFd, Render.owed.data() + Render.owedSent,
                          Render.owed.size() - Render.owedSent);
        if (n > 0) {
            Render.owedSent += static_cast<size_t>(n);
            Render.lastTakenMs = RenderNowMs();
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
        RenderForgetTerminal();
        return false;
    }
    Render.owed.clear();
    Render.owedSent = 0;
    Render.lastTakenMs = RenderNowMs();
    return true;
}

// Waits up to ms for the terminal to take what it owes.
bool RenderFlushWithin(int ms) {
    int64_t until = RenderNowMs() + ms;
    while (ScreenPhase == RenderPhase::Drawing && !RenderFlush()) {
        int64_t left = until - RenderNowMs();
        if (left <= 0 || ScreenPhase != RenderPhase::Drawing) return false;
        pollfd p = {Render.screenFd, POLLOUT, 0};
        poll(&p, 1, static_cast<int>(left));
    }
    return !RenderOwes();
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

void RenderCloseScreen() {
    gRenderScreenFd = -1;
    if (Render.screenFd < 0) return;
    if (Render.ownScreenFd) {
        close(Render.screenFd);
    } else {
        fcntl(STDOUT_FILENO, F_SETFL, Render.screenFlags);
        gRenderRestoreFlags = -1;
    }
    Render.screenFd = -1;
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

// The terminal's size as the kernel has it; ncurses cannot ask through a pipe.
void RenderTakeSize() {
    winsize size{};
    if (ioctl(Render.screenFd, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
        resizeterm(size.ws_row, size.ws_col);
    }
}

// Everything again from a blank screen: after a resize, or when the
// terminal's picture can no longer be trusted.
void RenderRedrawWhole() {
    Render.givenValid = false;
    erase();
    clearok(curscr, TRUE);
    ConsoleMarkAllDirty();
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

// Hands ncurses the cells of a row that differ from what it was last given,
// in runs: a row whose minutes changed costs those few cells.
void RenderDrawRow(int consoleRow, int screenRow, int width) {
    const ConsoleCell* cells = ConsoleModel.cells[consoleRow];
    ConsoleCell* given = Render.given[consoleRow];
    bool known = Render.givenValid;
    for (int col = 0; col < width;) {
        if (known && cells[col].ch == given[col].ch && cells[col].attr == given[col].attr) {
            ++col;
            continue;
        }
        cchar_t run[kConsoleCols];
        int first = col;
        while (col < width &&
               !(known && cells[col].ch == given[col].ch && cells[col].attr == given[col].attr)) {
            wchar_t text[2] = {Render.glyph[cells[col].ch], L'\0'};
            setcchar(&run[col - first], text, Render.cellAttr[cells[col].attr],
                     Render.cellPair[cells[col].attr], nullptr);
            given[col] = cells[col];
            ++col;
        }
        mvwadd_wchnstr(stdscr, screenRow, first, run, col - first);
    }
}

void RenderDrawCutMarker(bool topCut, bool rightCut, int width) {
    wchar_t text[2] = {topCut && rightCut ? kRenderCutBoth : topCut ? kRenderCutTop : kRenderCutRight, L'\0'};
    cchar_t cell;
    setcchar(&cell, text, A_REVERSE | A_BOLD, 0, nullptr);
    mvwadd_wchnstr(stdscr, 0, width - 1, &cell, 1);
}

// One frame: the changed rows, the cursor, then the bytes on their way.
void RenderDrawFrame() {
    if (gRenderResized) {
        gRenderResized = 0;
        RenderTakeSize();
        RenderRedrawWhole();
    }
    if (!ConsoleModel.changed) return;

    // A short terminal loses the top rows, a narrow one the right side.
    int rows = LINES < kConsoleRows ? LINES : kConsoleRows;
    int width = COLS < kConsoleCols ? COLS : kConsoleCols;
    int firstRow = kConsoleRows - rows;  // the console row shown on the terminal's top row, from 0
    for (int row = 0; row < rows && width > 0; ++row) {
        if (ConsoleModel.rowDirty[firstRow + row]) RenderDrawRow(firstRow + row, row, width);
    }
    Render.givenValid = true;
    bool topCut = LINES < kConsoleRows;
    bool rightCut = COLS < kConsoleCols;
    if ((topCut || rightCut) && rows > 0 && width > 0 && ConsoleModel.rowDirty[firstRow]) {
        RenderDrawCutMarker(topCut, rightCut, width);
    }
    ConsoleMarkDrawn();

    const ConsoleDrawState& d = ConsoleModel.draw;
    int cursorRow = d.row - 1 - firstRow;
    bool onScreen = cursorRow >= 0 && cursorRow < rows && d.col <= width;
    if (onScreen) wmove(stdscr, cursorRow, d.col - 1);
    bool show = d.cursorVisible && onScreen;
    if (show != Render.cursorShown) {
        curs_set(show ? 1 : 0);
        Render.cursorShown = show;
    }
    wnoutrefresh(stdscr);
    doupdate();
    RenderCollect();
    RenderFlush();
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

}  // namespace

void (*RenderOnTerminalGone)() = nullptr;

// The operator's terminal has hung up (or fails every write): nothing more
// is drawn on it or read from it, and the door carries on without a screen.
// What that means for the run is the program's to say.
void RenderForgetTerminal() {
    if (ScreenPhase != RenderPhase::Drawing) return;
    ScreenPhase = RenderPhase::Headless;
    gRenderRestoreArmed = 0;
    Render.owed.clear();
    Render.owedSent = 0;
    RenderCloseScreen();
    if (RenderOnTerminalGone != nullptr && !Render.stopping) RenderOnTerminalGone();
}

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
    RenderTakeSize();

    RenderPrepareGlyphs(utf8);
    RenderPrepareColors();
    RenderPrepareEmergencyRestore();

    ScreenPhase = RenderPhase::Drawing;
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

void PlatformBell() {
    if (ScreenPhase != RenderPhase::Drawing) return;
    RenderRefresh();           // the bell sounds after what was written before it
    if (RenderOwes()) return;  // a terminal that does not read misses it
    beep();
    RenderCollect();
    RenderFlush();
}
