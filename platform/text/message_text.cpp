// Messages for the operator made safe to show on a terminal or in a log:
// a control byte is written as \xNN, the one form used everywhere.
#include <cstdint>
#include <cstdio>

#include "platform/platform.h"

namespace {

void VisibleEscape(std::string& visible, unsigned char byte) {
    char escaped[8];
    std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
    visible += escaped;
}

// The length of the well-formed UTF-8 character at text[at], 0 when the
// bytes there are not one.
size_t VisibleUtf8Length(const std::string& text, size_t at, uint32_t& code) {
    auto lead = static_cast<unsigned char>(text[at]);
    size_t length = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
    if (lead >= 0xF5 || length == 0 || at + length > text.size()) return 0;
    code = lead & (0x7F >> length);
    for (size_t i = 1; i < length; ++i) {
        auto next = static_cast<unsigned char>(text[at + i]);
        if ((next & 0xC0) != 0x80) return 0;
        code = code << 6 | (next & 0x3F);
    }
    constexpr uint32_t kShortest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < kShortest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return length;
}

}  // namespace

// Bytes 0x80-0x9F are letters in the PC charset ("Ç" is 0x80) but the C1
// controls (0x9B opens a control sequence) on a terminal that reads 8-bit
// text, and U+0080-U+009F are the same controls to one that reads UTF-8.
// Read as UTF-8, a byte 0x80-0x9F is a control unless it continues a
// well-formed character, and a character U+0080-U+009F is one.
std::string PlatformVisibleText(const std::string& message, TextReader reader, TextLayout layout) {
    std::string visible;
    visible.reserve(message.size());
    for (size_t at = 0; at < message.size();) {
        auto byte = static_cast<unsigned char>(message[at]);
        uint32_t code = 0;
        size_t length = reader == TextReader::Utf8 && byte >= 0x80 ? VisibleUtf8Length(message, at, code) : 0;
        if (length > 0) {
            for (size_t i = 0; i < length; ++i) {
                if (code <= 0x9F)
                    VisibleEscape(visible, static_cast<unsigned char>(message[at + i]));
                else
                    visible.push_back(message[at + i]);
            }
            at += length;
            continue;
        }
        bool c1 = reader == TextReader::Utf8 && byte >= 0x80 && byte <= 0x9F;
        bool layoutByte = layout == TextLayout::Lines && (byte == '\n' || byte == '\t');
        if ((byte < 32 && !layoutByte) || byte == 127 || c1)
            VisibleEscape(visible, byte);
        else
            visible.push_back(static_cast<char>(byte));
        ++at;
    }
    return visible;
}
