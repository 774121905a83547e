// The operator's screen: the console model drawn on the terminal the door was
// started from, through ncurses. Only rows that changed since the last frame
// are drawn, and long output is drawn at most once a frame interval, so the
// screen costs little next to the caller's line.
#define NCURSES_WIDECHAR 1
#include "platform/posix/render.h"

#include <curses.h>
#include <term.h>
#include <langinfo.h>
#include <locale.h>
#include <signal.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

#include "platform/console_model.h"
#include "platform/internal.h"
#include "platform/posix/console_server.h"
#include "platform/posix/cp437.h"

namespace {

constexpr int64_t kRenderFrameMs = 15;
constexpr int kRenderEscDelayMs = 25;
constexpr size_t kRenderRestoreBytes = 256;

// PC colour number 0-7 to the terminal's colour number.
constexpr short kRenderPcToCurses[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                        COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

enum class RenderPhase { NotStarted, Drawing, Headless };

struct RenderStateRecord {
    RenderPhase phase = RenderPhase::NotStarted;
    SCREEN* screen = nullptr;
    termios savedModes{};
    bool savedModesValid = false;
    int64_t lastFrameMs = 0;
    bool cursorShown = true;  // what the terminal was last told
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
    if (!addressable) PlatformWarn("local screen not drawn: terminal type " + name + " cannot place the cursor");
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

// A signal handler gave the terminal back (RenderEmergencyRestore) and the
// door is still running: it was stopped and has been continued. ncurses still
// believes it is drawing; leaving and re-entering its mode takes the screen
// up again (alternate screen, keypad, raw modes), and everything is redrawn.
void RenderResumeIfHandedBack() {
    if (!gRenderHandedBack) return;
    gRenderHandedBack = 0;
    endwin();
    clearok(curscr, TRUE);
    ConsoleMarkAllDirty();
    gRenderRestoreArmed = 1;
}

void RenderDrawRow(int row, int width) {
    cchar_t line[kConsoleCols];
    const ConsoleCell* cells = ConsoleModel.cells[row];
    for (int col = 0; col < width; ++col) {
        wchar_t text[2] = {Render.glyph[cells[col].ch], L'\0'};
        setcchar(&line[col], text, Render.cellAttr[cells[col].attr], Render.cellPair[cells[col].attr], nullptr);
    }
    mvwadd_wchnstr(stdscr, row, 0, line, width);
}

}  // namespace

bool RenderStart() {
    if (Render.phase == RenderPhase::Drawing) return true;
    if (Render.phase == RenderPhase::Headless) return false;
    Render.phase = RenderPhase::Headless;
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) return false;

    Render.savedModesValid = tcgetattr(STDIN_FILENO, &Render.savedModes) == 0;
    bool utf8 = RenderUseUtf8Locale();
    if (!RenderTerminalCanDraw()) return false;
    Render.screen = newterm(nullptr, stdout, stdin);
    if (Render.screen == nullptr) {
        PlatformWarn("local screen not drawn: the terminal cannot be set up");
        return false;
    }
    set_term(Render.screen);
    // The escape key alone must not hold up the door for long.
    set_escdelay(kRenderEscDelayMs);

    raw();  // Ctrl-C and Ctrl-\ are keys for the door, not signals
    noecho();
    nonl();
    meta(stdscr, TRUE);
    keypad(stdscr, TRUE);
    nodelay(stdscr, TRUE);
    intrflush(stdscr, FALSE);
    idlok(stdscr, TRUE);
    // Never put off a frame because a key is waiting: the screen must be
    // current whenever the door reads keys.
    typeahead(-1);

    RenderPrepareGlyphs(utf8);
    RenderPrepareColors();
    RenderPrepareEmergencyRestore();

    Render.phase = RenderPhase::Drawing;
    Render.cursorShown = true;
    Render.lastFrameMs = 0;
    erase();
    ConsoleMarkAllDirty();
    RenderRefresh();
    return true;
}

void RenderSuppress() {
    RenderStop();
    Render.phase = RenderPhase::Headless;
}

bool RenderActive() { return Render.phase == RenderPhase::Drawing; }

void RenderRefresh() {
    if (Render.phase == RenderPhase::NotStarted) {
        RenderStart();
        return;  // a successful start has drawn the whole screen
    }
    if (Render.phase != RenderPhase::Drawing) return;
    RenderResumeIfHandedBack();
    if (!ConsoleModel.changed) return;

    int rows = LINES < kConsoleRows ? LINES : kConsoleRows;
    int width = COLS < kConsoleCols ? COLS : kConsoleCols;
    for (int row = 0; row < rows && width > 0; ++row) {
        if (ConsoleModel.rowDirty[row]) RenderDrawRow(row, width);
    }
    ConsoleMarkDrawn();

    const ConsoleDrawState& d = ConsoleModel.draw;
    bool onScreen = d.row <= rows && d.col <= width;
    if (onScreen) wmove(stdscr, d.row - 1, d.col - 1);
    bool show = d.cursorVisible && onScreen;
    if (show != Render.cursorShown) {
        curs_set(show ? 1 : 0);
        Render.cursorShown = show;
    }
    wnoutrefresh(stdscr);
    doupdate();
    Render.lastFrameMs = RenderNowMs();
}

void RenderRefreshSoon() {
    if (Render.phase == RenderPhase::NotStarted) {
        RenderStart();
        return;
    }
    if (Render.phase != RenderPhase::Drawing) {
        ConsoleServerRefreshSoon();  // drawn nowhere here: an attached console may show it
        return;
    }
    RenderResumeIfHandedBack();
    if (!ConsoleModel.changed) return;
    if (RenderNowMs() - Render.lastFrameMs >= kRenderFrameMs) RenderRefresh();
}

void RenderStop() {
    if (Render.phase != RenderPhase::Drawing) return;
    RenderRefresh();
    gRenderRestoreArmed = 0;
    endwin();
    delscreen(Render.screen);
    Render.screen = nullptr;
    if (Render.savedModesValid) tcsetattr(STDIN_FILENO, TCSADRAIN, &Render.savedModes);
    Render.phase = RenderPhase::Headless;
}

void RenderEmergencyRestore() {
    if (!gRenderRestoreArmed) return;
    gRenderRestoreArmed = 0;
    size_t done = 0;
    while (done < gRenderRestoreLength) {
        ssize_t n = write(STDOUT_FILENO, gRenderRestoreText + done, gRenderRestoreLength - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    if (gRenderRestoreModesValid) tcsetattr(STDIN_FILENO, TCSANOW, &gRenderRestoreModes);
    gRenderHandedBack = 1;
}

int KeyboardFd() { return Render.phase == RenderPhase::Drawing ? STDIN_FILENO : -1; }

void PlatformBell() {
    if (Render.phase != RenderPhase::Drawing) return;
    RenderRefresh();  // the bell sounds after what was written before it
    beep();
}
