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

void CodecEncode(const char* door, size_t size, std::string& wire) {
    if (!LineCodecs.telnetOn) {
        if (SerialCharset.utf8)
            CharsetEncode(std::string(door, size), wire);
        else
            wire.append(door, size);
        return;
    }
    std::string caller;
    if (SerialCharset.utf8)
        CharsetEncode(std::string(door, size), caller);
    else
        caller.assign(door, size);
    TelnetState& telnet = LineCodecs.telnet;
    // The answers to the caller's requests are not in the way: telnet's
    // output is taken from its queue at once.
    std::string answers;
    answers.swap(telnet.wire);
    TelnetSend(telnet, caller);
    wire += telnet.wire;
    telnet.wire.swap(answers);
}

size_t CodecEncodedSize(const std::string& door) {
    size_t size = 0;
    for (char byte : door) {
        const auto b = static_cast<uint8_t>(byte);
        size_t one = SerialCharset.utf8 ? CharsetEncodedSize(b) : 1;
        // Telnet doubles byte 255, which only a PC caller is sent as it is.
        if (LineCodecs.telnetOn && !SerialCharset.utf8 && b == 0xFF) one = 2;
        size += one;
    }
    return size;
}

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
