// The caller's character set: PC bytes to UTF-8 on the way out, UTF-8 to PC
// bytes on the way in, through the one table of PC glyphs the operator's
// screen is drawn with.
#include "platform/line/charset.h"

#include <array>

#include "platform/text/cp437.h"

namespace {

constexpr char kCharsetUnmappable = '?';
constexpr uint8_t kCharsetFirstGlyph = 127;  // bytes 32 to 126 are ASCII

// The control bytes a PC screen acts on (the operator's does the same): NUL,
// bell, backspace, tab, line feed, home, form feed, carriage return, escape
// and the four cursor moves. Every other byte below 32 is shown as a glyph
// there (a bulletin's arrows, hearts and diamonds), and goes to a UTF-8
// caller as that glyph, so that the caller's columns stay the operator's.
bool CharsetStaysControl(int b) {
    switch (b) {
        case 0:
        case 7:
        case 8:
        case 9:
        case 10:
        case 11:
        case 12:
        case 13:
        case 27:
        case 28:
        case 29:
        case 30:
        case 31:
            return true;
        default:
            return false;
    }
}
constexpr char32_t kCharsetHighestCode = 0x10FFFF;
constexpr char32_t kCharsetSurrogateFirst = 0xD800, kCharsetSurrogateLast = 0xDFFF;

struct CharsetBytes {
    char bytes[sizeof kCharsetFormFeed];
    uint8_t size;
};

std::array<CharsetBytes, 256> CharsetEncodeTable() {
    std::array<CharsetBytes, 256> table{};
    for (int b = 0; b < 256; ++b) {
        CharsetBytes& entry = table[b];
        if (b == '\f') {
            entry.size = sizeof kCharsetFormFeed - 1;
            for (size_t i = 0; i < entry.size; ++i) entry.bytes[i] = kCharsetFormFeed[i];
            continue;
        }
        if ((b >= ' ' && b < kCharsetFirstGlyph) || CharsetStaysControl(b)) {
            entry.bytes[0] = static_cast<char>(b);
            entry.size = 1;
            continue;
        }
        char32_t g = Cp437Glyph(static_cast<uint8_t>(b));
        // The PC glyphs are all in the Basic Multilingual Plane.
        if (g < 0x80) {
            entry.bytes[0] = static_cast<char>(g);
            entry.size = 1;
        } else if (g < 0x800) {
            entry.bytes[0] = static_cast<char>(0xC0 | (g >> 6));
            entry.bytes[1] = static_cast<char>(0x80 | (g & 0x3F));
            entry.size = 2;
        } else {
            entry.bytes[0] = static_cast<char>(0xE0 | (g >> 12));
            entry.bytes[1] = static_cast<char>(0x80 | ((g >> 6) & 0x3F));
            entry.bytes[2] = static_cast<char>(0x80 | (g & 0x3F));
            entry.size = 3;
        }
    }
    return table;
}

const std::array<CharsetBytes, 256>& CharsetTable() {
    static const std::array<CharsetBytes, 256> table = CharsetEncodeTable();
    return table;
}

// A whole character from the caller. The glyphs the PC set shows for its
// control bytes (a note for 13, a house for 127) are not taken for those
// bytes: typing a character must never act as Enter or Backspace.
char CharsetPcByte(const CharsetDecoder& decoder) {
    char32_t code = decoder.code;
    if (code < decoder.low || code > kCharsetHighestCode ||
        (code >= kCharsetSurrogateFirst && code <= kCharsetSurrogateLast))
        return kCharsetUnmappable;
    int pc = Cp437FromUnicode(code);
    if (pc < 0x80) return kCharsetUnmappable;
    return static_cast<char>(pc);
}

void CharsetStart(CharsetDecoder& decoder, char32_t bits, int need, char32_t low) {
    decoder.code = bits;
    decoder.need = need;
    decoder.low = low;
}

enum class CharsetReport { Partial, Complete, NotReport };

constexpr int kCharsetMaxReportDigits = 5;  // a row or column of a cursor report

// ESC [ row ; col R, the answer to ESC[6n (CPR), or a beginning of it.
CharsetReport CharsetReportShape(const std::string& s, CharsetCursor& cursor) {
    if (s.size() > kCharsetMaxReport) return CharsetReport::NotReport;
    if (s.size() >= 2 && s[1] != '[') return CharsetReport::NotReport;
    int field = 0;
    int digits[2] = {0, 0};
    int values[2] = {0, 0};
    for (size_t i = 2; i < s.size(); ++i) {
        char c = s[i];
        if (c >= '0' && c <= '9') {
            if (++digits[field] > kCharsetMaxReportDigits) return CharsetReport::NotReport;
            values[field] = values[field] * 10 + (c - '0');
        } else if (c == ';' && field == 0 && digits[0] > 0) {
            field = 1;
        } else if (c == 'R' && field == 1 && digits[1] > 0 && i + 1 == s.size()) {
            cursor = {values[0], values[1]};
            return CharsetReport::Complete;
        } else {
            return CharsetReport::NotReport;
        }
    }
    return CharsetReport::Partial;
}

void CharsetProbeReport(CharsetProbe& probe, CharsetCursor cursor) {
    if (probe.reports == 0) probe.first = cursor;
    if (probe.reports == 1) probe.second = cursor;
    ++probe.reports;
}

}  // namespace

bool CharsetFromName(const std::string& name, Charset& charset) {
    if (name == "cp437") {
        charset = Charset::Cp437;
    } else if (name == "utf8") {
        charset = Charset::Utf8;
    } else if (name == "auto") {
        charset = Charset::Auto;
    } else {
        return false;
    }
    return true;
}

void CharsetEncode(const char* door, size_t size, std::string& out) {
    const auto& table = CharsetTable();
    for (size_t i = 0; i < size; ++i) {
        const CharsetBytes& entry = table[static_cast<uint8_t>(door[i])];
        out.append(entry.bytes, entry.size);
    }
}

size_t CharsetEncodedSize(uint8_t byte) { return CharsetTable()[byte].size; }

void CharsetDecode(CharsetDecoder& decoder, const char* bytes, size_t size, std::string& out) {
    for (size_t i = 0; i < size; ++i) {
        uint8_t b = static_cast<uint8_t>(bytes[i]);
        if (decoder.need > 0) {
            if ((b & 0xC0) == 0x80) {
                decoder.code = (decoder.code << 6) | (b & 0x3F);
                if (--decoder.need == 0) out += CharsetPcByte(decoder);
                continue;
            }
            // Cut short: the broken character is one "?", and this byte
            // begins what comes next.
            decoder.need = 0;
            out += kCharsetUnmappable;
        }
        if (b < 0x80) {
            out += static_cast<char>(b);
        } else if ((b & 0xE0) == 0xC0) {
            CharsetStart(decoder, b & 0x1F, 1, 0x80);
        } else if ((b & 0xF0) == 0xE0) {
            CharsetStart(decoder, b & 0x0F, 2, 0x800);
        } else if ((b & 0xF8) == 0xF0) {
            CharsetStart(decoder, b & 0x07, 3, 0x10000);
        } else {
            out += kCharsetUnmappable;  // a continuation byte alone, or no UTF-8 lead byte
        }
    }
}

void CharsetProbeTake(CharsetProbe& probe, const std::string& bytes) {
    for (char ch : bytes) {
        if (ch == '\x1b') {
            probe.keys += probe.pending;  // an escape key, or a sequence that is no report
            probe.pending.assign(1, ch);
            continue;
        }
        if (probe.pending.empty()) {
            probe.keys += ch;
            continue;
        }
        probe.pending += ch;
        CharsetCursor cursor;
        switch (CharsetReportShape(probe.pending, cursor)) {
            case CharsetReport::Partial:
                break;
            case CharsetReport::Complete:
                CharsetProbeReport(probe, cursor);
                probe.pending.clear();
                break;
            case CharsetReport::NotReport:
                probe.keys += probe.pending;
                probe.pending.clear();
                break;
        }
    }
}

void CharsetProbeFinish(CharsetProbe& probe) {
    probe.keys += probe.pending;
    probe.pending.clear();
}

Charset CharsetProbeVerdict(const CharsetProbe& probe) {
    if (probe.reports < 2) return Charset::Cp437;
    if (probe.second.row == probe.first.row && probe.second.col == probe.first.col + 1) return Charset::Utf8;
    return Charset::Cp437;
}
