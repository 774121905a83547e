// The PC character set and Unicode, both ways: the operator's terminal and
// a caller on a UTF-8 terminal see the same glyphs.
#pragma once

#include <cstdint>

// The Unicode character the terminal shows for a console byte.
char32_t Cp437Glyph(uint8_t ch);
// The console byte for a character typed on the terminal: ASCII as itself,
// others by their PC glyph; -1 when the PC character set has none.
int Cp437FromUnicode(char32_t glyph);
