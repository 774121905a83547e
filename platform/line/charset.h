// The caller's character set. A terminal made for BBSes shows the door's PC
// bytes as they are (cp437); a UTF-8 terminal (a Linux or Mac terminal, PuTTY,
// tmux) needs each PC glyph as its UTF-8 character, and sends its keys that
// way. This codec turns the door's bytes into the caller's and the caller's
// into PC bytes; everything above the line keeps working in PC bytes. It also
// reads the cursor reports of the start-up probe that tells the two terminals
// apart. Touches nothing of the operating system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

enum class Charset { Cp437, Utf8, Auto };

// "cp437", "utf8" or "auto"; false for any other name.
bool CharsetFromName(const std::string& name, Charset& charset);

// What a form feed becomes for a UTF-8 caller: the form feed, then erase the
// screen (ED 2) and home the cursor (CUP), so that an xterm-type screen
// clears as a PC terminal's does.
inline constexpr char kCharsetFormFeed[] = "\f\x1b[2J\x1b[H";

// The door's bytes as a UTF-8 caller receives them, appended to out: the
// controls a PC screen acts on (NUL, 7-13, 27-31) stay as they are, the form
// feed as above; ASCII stays ASCII; every other byte (127-255, and the
// control bytes a PC screen shows as glyphs) goes out as the UTF-8 character
// of its PC glyph.
void CharsetEncode(const char* door, size_t size, std::string& out);
inline void CharsetEncode(const std::string& door, std::string& out) {
    CharsetEncode(door.data(), door.size(), out);
}
// How many bytes CharsetEncode makes of one door byte.
size_t CharsetEncodedSize(uint8_t byte);

// A UTF-8 character may arrive split across reads: what came of it so far.
struct CharsetDecoder {
    char32_t code = 0;
    int need = 0;      // continuation bytes still to come
    char32_t low = 0;  // smallest code point of its length (shorter forms are invalid)
};

// The caller's UTF-8 bytes as PC bytes, appended to out. ASCII stays as it
// is, controls included; a character the PC set shows becomes its byte
// (é 130, ░ 176); a character it lacks, one whose PC glyph stands for a
// control byte, or a malformed sequence becomes "?".
void CharsetDecode(CharsetDecoder& decoder, const char* bytes, size_t size, std::string& out);

// The probe: ask for the cursor position, print one character that is two
// bytes in UTF-8 (é), ask again. A UTF-8 terminal moves one column, a
// terminal that shows each byte as a character moves two. A carriage return
// first, so that the right margin cannot swallow the move.
inline constexpr char kCharsetProbe[] = "\r\x1b[6n\xc3\xa9\x1b[6n";
// The longest cursor report the probe collects before it gives the bytes up
// as keys: ESC [ row ; col R with five digits each.
inline constexpr size_t kCharsetMaxReport = 15;

struct CharsetCursor {
    int row = 0, col = 0;
};

// The probe's reading of the caller's bytes: cursor reports are taken out,
// every other byte is kept for the door as a key, in order.
struct CharsetProbe {
    int reports = 0;
    CharsetCursor first, second;
    std::string pending;  // a sequence that may still become a report
    std::string keys;     // the caller's keys that came meanwhile
};

void CharsetProbeTake(CharsetProbe& probe, const std::string& bytes);
// Ends the reading: a sequence cut short is the caller's keys after all.
void CharsetProbeFinish(CharsetProbe& probe);
// Utf8 when both reports came and the cursor moved one column on the same
// row; Cp437 otherwise, also when the terminal did not answer.
Charset CharsetProbeVerdict(const CharsetProbe& probe);
// What blanks the probe's printing: it began in column 1 and moved at most
// two columns.
inline constexpr char kCharsetProbeErase[] = "\r  \r";
