// The one stack of codecs of the caller's line, shared by both platforms.
#include "platform/line/codec.h"

#include <algorithm>

#include "platform/internal.h"
#include "platform/line/charset.h"

LineCodecState LineCodecs;

void CodecOpen() {
    CodecClose();
    SerialCharsetOpen();
}

void CodecClose() {
    TelnetStop(LineCodecs.telnet);
    LineCodecs = LineCodecState{};
}

void CodecForget() {
    CodecClose();
    SerialCharsetForget();
}

bool CodecStartTelnet(std::string& wire) {
    if (!TelnetStart(LineCodecs.telnet)) return false;
    LineCodecs.telnetOn = true;
    wire += LineCodecs.telnet.wire;
    LineCodecs.telnet.wire.clear();
    return true;
}

// A UTF-8 caller on a telnet line: the glyphs first, then telnet.
void CodecEncodeBoth(const char* door, size_t size, std::string& wire) {
    std::string& caller = LineCodecs.scratch;
    caller.clear();
    CharsetEncode(door, size, caller);
    TelnetSend(LineCodecs.telnet, caller.data(), caller.size(), wire);
}

size_t CodecEncodedSize(const std::string& door) {
    if (SerialCharset.utf8) {
        size_t size = 0;
        for (char byte : door) size += CharsetEncodedSize(static_cast<uint8_t>(byte));
        return size;  // UTF-8 holds no byte 255 for telnet to double
    }
    if (!LineCodecs.telnetOn) return door.size();
    return door.size() + static_cast<size_t>(std::count(door.begin(), door.end(), '\xff'));
}

size_t CodecDoorBytesWithin(size_t wireBytes) { return SerialCharset.utf8 ? wireBytes / 3 : wireBytes; }

bool CodecUnitsSpanBytes() { return LineCodecs.telnetOn || SerialCharset.utf8; }

void CodecDecode(const char* bytes, size_t size) {
    if (!LineCodecs.telnetOn) {
        LineCodecs.raw.append(bytes, size);
        return;
    }
    TelnetReceive(LineCodecs.telnet, bytes, size);
    LineCodecs.raw += LineCodecs.telnet.keys;
    LineCodecs.telnet.keys.clear();
}

bool CodecWantsInput(size_t keysMost) {
    if (CodecHeld() >= keysMost) return false;
    return !LineCodecs.telnetOn || TelnetWantsInput(LineCodecs.telnet);
}

size_t CodecHeld() { return LineCodecs.raw.size() + SerialCharset.keys.size(); }

// While the caller's bytes pass as they are (cp437), they wait as they came:
// keys the probe gives back then go ahead of them, and are decoded with them
// once the verdict is in.
size_t CodecWaiting() {
    if (!SerialCharsetReads()) return LineCodecs.raw.size();
    if (!LineCodecs.raw.empty()) {
        SerialCharsetIn(LineCodecs.raw);
        LineCodecs.raw.clear();
    }
    return SerialCharset.keys.size();
}

std::string CodecTake(int count) {
    if (SerialCharsetReads()) {
        CodecWaiting();
        return SerialCharsetTake(count);
    }
    std::string& raw = LineCodecs.raw;
    size_t n = std::min(raw.size(), static_cast<size_t>(std::max(count, 0)));
    std::string keys = raw.substr(0, n);
    raw.erase(0, n);
    return keys;
}
