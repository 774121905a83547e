// The PC text-mode colours and the ANSI colour codes name the same eight hues
// in different orders; bits 0 and 2 are exchanged between them.
#pragma once

#include <array>
#include <cstdint>

// PC colour k (0-7) is ANSI colour kAnsiPcColor[k], and ANSI colour x is PC
// colour kAnsiPcColor[x]: exchanging two bits is its own inverse, so the
// builders and the local interpreter share this one table.
constexpr std::array<int16_t, 8> kAnsiPcColor = {0, 4, 2, 6, 1, 5, 3, 7};
