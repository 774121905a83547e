// The drawing of the operator's screen: the PC glyphs and colours, the
// changed rows of the console model handed to ncurses, the corner marker of
// a terminal too small for the whole screen, and the frame's bytes handed to
// the terminal without blocking. A terminal that fails a write has gone.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cwchar>

#include "platform/posix/screen/render.h"
#include "platform/posix/screen/render_state.h"
#include "platform/posix/screen/screen_state.h"
#include "platform/text/cp437.h"

RenderStateRecord Render;
// The terminal's non-blocking descriptor and standard output's flags to put
// back, for the signal handlers.
volatile sig_atomic_t gRenderScreenFd = -1;
volatile sig_atomic_t gRenderRestoreFlags = -1;
// Set by SIGWINCH.
volatile sig_atomic_t gRenderResized = 0;
volatile sig_atomic_t gRenderRestoreArmed = 0;

namespace {

// PC colour number 0-7 to the terminal's colour number.
constexpr short kRenderPcToCurses[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                        COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

// The corner marker of a terminal too small for the whole screen: the top
// rows cut, the right side cut, or both.
constexpr wchar_t kRenderCutTop = L'^';
constexpr wchar_t kRenderCutRight = L'>';
constexpr wchar_t kRenderCutBoth = L'+';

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

}  // namespace

int64_t RenderNowMs() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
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
