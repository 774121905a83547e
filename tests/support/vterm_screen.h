// A real terminal emulator (libvterm) fed with what a program wrote to its
// terminal, read back cell by cell.
#pragma once

#include <string>

struct VtScreenState;

struct VtCell {
    std::u32string chars;  // usually one code point
    int fg = 7;            // palette index 0-15 as the emulator resolved it (bold brightens 0-7)
    int bg = 0;            // palette index 0-7 (or 0-15)
    bool bold = false;
    bool blink = false;
};

struct VtScreen {
    VtScreen(int rows = 25, int cols = 80);
    ~VtScreen();
    VtScreen(const VtScreen&) = delete;
    VtScreen& operator=(const VtScreen&) = delete;

    void Feed(const std::string& bytes);
    // Row and column counted from 1, as on the console.
    VtCell Cell(int row, int col) const;
    // The row as UTF-8, trailing blanks kept, one character per column.
    std::string RowText(int row) const;
    int CursorRow() const;
    int CursorCol() const;
    // Whether the program last asked for the cursor to be shown (DECTCEM).
    bool CursorVisible() const;

    VtScreenState* state;
};
