// The open text of the caller's line, as start-up builds it from the drop
// file's port and the configuration's speed and interrupt line.
#include <string>

#include "platform/internal.h"
#include "platform/platform.h"

namespace {

constexpr int kSerialPortCount = 4;
constexpr size_t kSerialMaxNumberDigits = 6;

// Reads an unsigned decimal number of 1 to kSerialMaxNumberDigits digits at
// pos and moves pos past it.
bool SerialTakeNumber(const std::string& text, size_t& pos, long& value) {
    size_t start = pos;
    value = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && pos - start < kSerialMaxNumberDigits)
        value = value * 10 + (text[pos++] - '0');
    return pos > start && (pos == text.size() || text[pos] < '0' || text[pos] > '9');
}

// The port's name is a DOS device name, which DOS took in any case: "com1:"
// is COM1:.
bool SerialTakeIgnoringCase(const std::string& text, size_t& pos, const char* word) {
    std::string w(word);
    if (text.size() - pos < w.size()) return false;
    for (size_t i = 0; i < w.size(); ++i) {
        char c = text[pos + i];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c != w[i]) return false;
    }
    pos += w.size();
    return true;
}

bool SerialTake(const std::string& text, size_t& pos, const char* word) {
    std::string w(word);
    if (text.compare(pos, w.size(), w) != 0) return false;
    pos += w.size();
    return true;
}

}  // namespace

bool SerialParseOpenText(const std::string& text, SerialSettings& settings) {
    size_t pos = 0;
    if (!SerialTakeIgnoringCase(text, pos, "COM")) return false;
    if (pos >= text.size() || text[pos] < '1' || text[pos] > '0' + kSerialPortCount) return false;
    int port = text[pos++] - '0';
    if (!SerialTake(text, pos, ":")) return false;

    long speed = 0;
    if (!SerialTakeNumber(text, pos, speed)) return false;
    bool known = false;
    for (int32_t s : kSerialSpeeds) known = known || s == speed;
    if (!known) return false;

    if (!SerialTake(text, pos, kSerialLineSettings)) return false;

    int irq = 0;
    if (pos < text.size()) {
        long value = 0;
        if (!SerialTake(text, pos, ",IR") || !SerialTakeNumber(text, pos, value)) return false;
        // The configuration takes any number between the lines either side of
        // the usable ones, a fraction included, and writes it as it reads it:
        // "1.6" names line 1 and a bit, which the door must still open with.
        bool fraction = false;
        if (pos < text.size() && text[pos] == '.') {
            long decimals = 0;
            ++pos;
            if (!SerialTakeNumber(text, pos, decimals)) return false;
            fraction = decimals != 0;
        }
        if (value < kSerialLowestIrq - (fraction ? 1 : 0) || value > kSerialHighestIrq) return false;
        irq = static_cast<int>(value);
    }
    if (pos != text.size()) return false;

    settings.port = port;
    settings.speed = speed;
    settings.irq = irq;
    return true;
}
