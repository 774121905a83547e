// The ANSI sequences the door sends to the caller. A caller whose terminal
// takes no ANSI gets empty texts, so door programs can glue them into their
// prompts without testing anything themselves.
#include "door/output/ansi_build.h"

#include <string>

#include "door/output/ansi_colors.h"
#include "door/session/session.h"

namespace {

constexpr char kEsc = 27;

// ESC "[" + body, or "" for a caller without ANSI.
std::string AnsiSequence(const std::string& body) {
    if (!DoorSession.AnsiEnabled) return "";
    return std::string(1, kEsc) + "[" + body;
}

}  // namespace

std::string AnsiReset() { return AnsiSequence("0m"); }

// Colours 0-7 start with attribute 0, which also ends bold and blinking; the
// bright colours 8-15 start with 1 (bold, which terminals show bright). Of a
// colour out of range only the low bits count (fg & 15, bg & 7), so the
// sequence is always well formed and 10 bytes long.
std::string AnsiColor(int16_t fg, int16_t bg) {
    int f = fg & 15;
    int b = bg & 7;
    std::string body = f >= 8 ? "1;" : "0;";
    body += std::to_string(30 + kAnsiPcColor[f & 7]) + ";" + std::to_string(40 + kAnsiPcColor[b]) + "m";
    return AnsiSequence(body);
}

std::string AnsiBlink() { return AnsiSequence("5m"); }

std::string AnsiLocate(int16_t row, int16_t col) {
    return AnsiSequence(std::to_string(row) + ";" + std::to_string(col) + "H");
}

std::string AnsiSaveCursor() { return AnsiSequence("s"); }
std::string AnsiRestoreCursor() { return AnsiSequence("u"); }
std::string AnsiUp(int16_t n) { return AnsiSequence(std::to_string(n) + "A"); }
std::string AnsiDown(int16_t n) { return AnsiSequence(std::to_string(n) + "B"); }
std::string AnsiRight(int16_t n) { return AnsiSequence(std::to_string(n) + "C"); }
std::string AnsiLeft(int16_t n) { return AnsiSequence(std::to_string(n) + "D"); }

std::string AnsiChoose(const std::string& ansiText, const std::string& plainText) {
    return DoorSession.AnsiEnabled ? ansiText : plainText;
}
