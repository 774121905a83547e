// The console's editing verbs over the in-memory cells. Every verb keeps the
// cursor inside the text window, and only the window's rows ever scroll, so
// the status rows below a 23-row window stay where they were drawn.
#include <cstring>

#include "platform/internal.h"
#include "platform/platform.h"
#include "platform/program/program_end.h"
#include "platform/screen/console_model.h"

namespace {

int ConsoleClamp(int value, int low, int high) { return value < low ? low : value > high ? high : value; }

void ConsoleMarkRow(int row) {
    ConsoleModel.rowDirty[row - 1] = true;
    ConsoleModel.changed = true;
}

void ConsoleBlankRow(int row) {
    for (ConsoleCell& cell : ConsoleModel.cells[row - 1])
        cell = ConsoleCell{kConsoleBlank, ConsoleModel.draw.attr};
    ConsoleMarkRow(row);
}

// Moves the window's rows up by one; the new bottom row is blank in the
// current colours.
void ConsoleScrollWindow() {
    const ConsoleBounds& w = ConsoleModel.draw.window;
    if (w.bottom > w.top) {
        std::memmove(ConsoleModel.cells[w.top - 1], ConsoleModel.cells[w.top],
                     sizeof(ConsoleModel.cells[0]) * static_cast<size_t>(w.bottom - w.top));
    }
    for (int row = w.top; row < w.bottom; ++row) ConsoleMarkRow(row);
    ConsoleBlankRow(w.bottom);
}

// Column 1 of the next row, scrolling on the window's bottom row.
void ConsoleAdvanceRow() {
    ConsoleDrawState& d = ConsoleModel.draw;
    d.col = d.window.left;
    if (d.row < d.window.bottom) {
        ++d.row;
    } else {
        ConsoleScrollWindow();
    }
    ConsoleModel.changed = true;
}

void ConsoleMoveTo(int row, int col) {
    ConsoleDrawState& d = ConsoleModel.draw;
    d.row = ConsoleClamp(row, d.window.top, d.window.bottom);
    d.col = ConsoleClamp(col, d.window.left, d.window.right);
    d.wrapPending = false;
    ConsoleModel.changed = true;
}

// One character in the current colours at the cursor, then the cursor on.
void ConsolePutCell(uint8_t ch) {
    ConsoleDrawState& d = ConsoleModel.draw;
    if (d.wrapPending) {
        d.wrapPending = false;
        ConsoleAdvanceRow();
    }
    // A cell written again as it was leaves its row as drawn: the status
    // rows' once-a-minute drawing then costs only the cells that changed.
    ConsoleCell& cell = ConsoleModel.cells[d.row - 1][d.col - 1];
    if (cell.ch != ch || cell.attr != d.attr) {
        cell = ConsoleCell{ch, d.attr};
        ConsoleModel.rowDirty[d.row - 1] = true;
    }
    ConsoleModel.changed = true;
    if (d.col < d.window.right) {
        ++d.col;
    } else if (d.row < d.window.bottom) {
        d.col = d.window.left;
        ++d.row;
    } else {
        d.wrapPending = true;
    }
}

bool ConsoleIsTabStop(int col) {
    return col >= kConsoleFirstTabStop && (col - kConsoleFirstTabStop) % kConsoleTabWidth == 0;
}

// Blanks up to the next tab stop, wrapping onto the next row like any other
// character when the row has no stop left.
void ConsoleTab() {
    do {
        ConsolePutCell(kConsoleBlank);
    } while (ConsoleModel.draw.wrapPending || !ConsoleIsTabStop(ConsoleModel.draw.col));
}

void ConsoleClearWindow() {
    const ConsoleBounds& w = ConsoleModel.draw.window;
    for (int row = w.top; row <= w.bottom; ++row) ConsoleBlankRow(row);
    ConsoleMoveTo(w.top, w.left);
}

}  // namespace

void ConsoleWrite(const std::string& text) {
    ConsoleDrawState& d = ConsoleModel.draw;
    for (char c : text) {
        uint8_t ch = static_cast<uint8_t>(c);
        switch (ch) {
            case 7:
                PlatformBell();
                break;
            case 9:
                ConsoleTab();
                break;
            case 10:
            case 13:
                ConsoleNewLine();
                break;
            case 11:
                ConsoleMoveTo(d.window.top, d.window.left);
                break;
            case 12:
                ConsoleClearWindow();
                break;
            case 28:
                ConsoleMoveTo(d.row, d.col + 1);
                break;
            case 29:
                ConsoleMoveTo(d.row, d.col - 1);
                break;
            case 30:
                ConsoleMoveTo(d.row - 1, d.col);
                break;
            case 31:
                ConsoleMoveTo(d.row + 1, d.col);
                break;
            default:
                ConsolePutCell(ch);
                break;
        }
    }
}

void ConsoleWriteGlyphs(const std::string& text) {
    for (char c : text) ConsolePutCell(static_cast<uint8_t>(c));
}

// A move still waiting at the bottom-right cell is made first, as the next
// character would have made it; then the new line itself.
void ConsoleNewLine() {
    ConsoleDrawState& d = ConsoleModel.draw;
    if (d.wrapPending) {
        d.wrapPending = false;
        ConsoleAdvanceRow();
    }
    ConsoleAdvanceRow();
}

void ConsoleSetColor(int fg, int bg) {
    uint8_t& attr = ConsoleModel.draw.attr;
    if (fg >= 0 && fg <= 31) {
        attr = static_cast<uint8_t>((attr & 0x70) | (fg & 0x0F) | (fg >= 16 ? 0x80 : 0));
    }
    if (bg >= 0 && bg <= 7) {
        attr = static_cast<uint8_t>((attr & 0x8F) | (bg << 4));
    }
}

void ConsoleLocate(int row, int col) {
    const ConsoleDrawState& d = ConsoleModel.draw;
    ConsoleMoveTo(row == kConsoleKeep ? d.row : row, col == kConsoleKeep ? d.col : col);
}

void ConsoleSetWindow(int bottomRow) {
    ConsoleDrawState& d = ConsoleModel.draw;
    int bottom = ConsoleClamp(bottomRow, d.window.top, kConsoleRows);
    if (bottom == d.window.bottom) return;
    d.window.bottom = bottom;
    // The cursor stays where it was when it still lies inside; a move waiting
    // at the old window's corner no longer applies.
    ConsoleMoveTo(d.row, d.col);
}

void ConsoleShowCursor(bool visible) {
    ConsoleModel.draw.cursorVisible = visible;
    ConsoleModel.changed = true;
}

void ConsoleResumeWrap() {
    ConsoleDrawState& d = ConsoleModel.draw;
    d.wrapPending = d.row == d.window.bottom && d.col == d.window.right;
}

namespace {

// The line an end or a warning leaves for the operator: on the console,
// starting on a fresh line.
void ConsoleEndLine(const std::string& line) {
    if (ConsoleCursorColumn() != 1) ConsoleNewLine();
    ConsoleWrite(line);
    ConsoleNewLine();
}

bool ConsoleJoinEnds() {
    ProgramEnd.consoleLine = ConsoleEndLine;
    return true;
}
[[maybe_unused]] const bool ConsoleEndsJoined = ConsoleJoinEnds();

}  // namespace
