// The operator's console as PC text memory: a character and an attribute per
// cell, and the draw state the editing verbs work on. The Console* operations
// of platform.h change it; the renderer reads it and draws what changed.
#pragma once

#include <cstdint>

#include "platform/platform.h"

struct ConsoleCell {
    uint8_t ch, attr;
};
static_assert(sizeof(ConsoleCell) == 2, "a cell is a character byte and an attribute byte");

constexpr uint8_t kConsoleBlank = ' ';
constexpr uint8_t kConsolePowerOnAttr = 0x07;  // light grey on black
constexpr int kConsoleFirstTabStop = 2;
constexpr int kConsoleTabWidth = 8;

// Cursor, window and colours, apart from the cells.
struct ConsoleDrawState {
    int row = 1;  // counted from 1, always inside the window
    int col = 1;
    ConsoleBounds window{1, kConsoleRows, 1, kConsoleCols};
    uint8_t attr = kConsolePowerOnAttr;
    bool cursorVisible = true;
    // A character went into the window's bottom-right cell: the move to the
    // next row (a scroll) waits for the next character.
    bool wrapPending = false;
};

struct ConsoleModelRecord {
    ConsoleCell cells[kConsoleRows][kConsoleCols];
    ConsoleDrawState draw;
    // Rows whose cells changed since the renderer last drew them.
    bool rowDirty[kConsoleRows];
    // Anything changed (cells, cursor, visibility) since the last drawing.
    bool changed;
};

extern ConsoleModelRecord ConsoleModel;

// Hands the renderer the changes: marks every row clean.
void ConsoleMarkDrawn();
// Makes the renderer draw every row again (a new or resized terminal).
void ConsoleMarkAllDirty();
