// The codecs between the door and the caller's wire, in their fixed order:
// the caller's character set nearest the door, telnet nearest the wire. Both
// platforms send the door's bytes and take the caller's through here, and
// nowhere else. Touches nothing of the operating system.
#pragma once

#include <cstddef>
#include <string>

#include "platform/internal.h"
#include "platform/line/telnet.h"

struct LineCodecState {
    bool telnetOn = false;
    TelnetState telnet;  // its answers to the caller's requests wait in telnet.wire
    // The caller's bytes through telnet, not yet through the charset: they go
    // through it when the door asks for keys, so that the charset the probe
    // decides on applies to all it did not read itself.
    std::string raw;
    std::string scratch;  // the charset's output on its way to telnet
};
extern LineCodecState LineCodecs;

// At the line's opening: the caller's charset as chosen (an error stop for
// a bad DOOR_CHARSET), no telnet, nothing held.
void CodecOpen();
// At its close: telnet stopped, nothing held.
void CodecClose();
// Back to no choice of charset at all, for a scripted program that starts over.
void CodecForget();
// Telnet on the line from its first byte: its opening requests are appended
// to wire. False when there is no memory for it.
bool CodecStartTelnet(std::string& wire);

// The door's bytes through both codecs, appended to wire: a UTF-8 caller's
// glyphs, then telnet's escapes. The door hands most bytes over one at a
// time, so each codec alone runs here at once; both, in CodecEncodeBoth.
void CodecEncodeBoth(const char* door, size_t size, std::string& wire);
inline void CodecEncode(const char* door, size_t size, std::string& wire) {
    if (!SerialCharset.utf8) {
        if (LineCodecs.telnetOn)
            TelnetSend(LineCodecs.telnet, door, size, wire);
        else
            wire.append(door, size);
    } else if (!LineCodecs.telnetOn) {
        CharsetEncode(door, size, wire);
    } else {
        CodecEncodeBoth(door, size, wire);
    }
}
// How many bytes CodecEncode makes of these.
size_t CodecEncodedSize(const std::string& door);
// How many of the door's bytes surely fit in this much room on the wire: a
// UTF-8 caller's glyph takes up to 3 bytes. Telnet's doubled 255 is left
// out: text rarely holds one, and a write that finds less room takes less.
size_t CodecDoorBytesWithin(size_t wireBytes);
// Whether one unit on the wire may take several bytes (a UTF-8 character,
// a telnet command or escaped byte): the wire cut anywhere may cut one.
bool CodecUnitsSpanBytes();

// Bytes as they came off the wire, in any pieces: telnet takes its commands
// out (its answers wait in LineCodecs.telnet.wire), the rest waits as raw.
void CodecDecode(const char* bytes, size_t size);
// Whether the line should take more off the wire: the codecs hold fewer than
// keysMost of the caller's bytes, and telnet's own queues are within bounds.
bool CodecWantsInput(size_t keysMost);
// The caller's bytes the codecs hold, keys and not yet decoded.
size_t CodecHeld();
// The charset over what waits: how many keys (PC bytes) the door can read.
size_t CodecWaiting();
// The door takes up to count of them.
std::string CodecTake(int count);
