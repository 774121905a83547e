// Compressed streams for the tests of a telnet client that starts to
// compress: a zlib stream of zero bytes, written by hand so that the tests
// need no compression library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// A zlib stream (no end) that inflates to about `zeros` zero bytes from
// about zeros / 158 bytes: one block of the fixed codes holding a literal 0
// and then copies of 258 bytes from one byte back.
inline std::string ZlibZeros(size_t zeros) {
    std::string out = "\x78\x01";  // deflate, 32 KB window, no dictionary, fastest
    uint32_t bits = 0;
    int used = 0;
    auto put = [&](uint32_t value, int count) {  // low bit first, as deflate packs fields
        for (int i = 0; i < count; ++i) {
            bits |= ((value >> i) & 1u) << used;
            if (++used == 8) {
                out += static_cast<char>(bits);
                bits = 0;
                used = 0;
            }
        }
    };
    auto code = [&](uint32_t value, int count) {  // a Huffman code, high bit first
        for (int i = count - 1; i >= 0; --i) put((value >> i) & 1u, 1);
    };
    put(1, 1);      // the last block
    put(1, 2);      // of the fixed codes
    code(0x30, 8);  // literal 0
    for (size_t made = 1; made < zeros; made += 258) {
        code(0xC5, 8);  // length 258
        code(0x00, 5);  // distance 1
    }
    if (used > 0) out += static_cast<char>(bits);
    return out;
}
