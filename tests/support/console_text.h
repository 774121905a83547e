// What the operator's console shows, read back as text, for tests that link
// a platform (scripted or real).
#pragma once

#include <string>

#include "platform/platform.h"

// len characters of the console from row, col (both counted from 1).
inline std::string ScreenText(int row, int col, int len) {
    std::string text;
    for (int c = col; c < col + len; ++c) text.push_back(static_cast<char>(ConsoleCharAt(row, c)));
    return text;
}

// The whole row, trailing blanks kept.
inline std::string ConsoleRowText(int row) { return ScreenText(row, 1, kConsoleCols); }
