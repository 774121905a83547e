// Pieces shared by the POSIX and the scripted platform; not part of the
// interface door programs see.
#pragma once

#include <cstdint>
#include <string>

#include "platform/line/charset.h"

struct SerialSettings {
    int port = 0;    // 1-4
    long speed = 0;  // bits per second
    int irq = 0;     // interrupt line, 0 when not given (accepted and unused)
};

// Checks an open text "COMn:speed" + kSerialLineSettings with an optional ",IRn".
bool SerialParseOpenText(const std::string& text, SerialSettings& settings);

// Sounds the bell for a byte 7 written to the console.
void PlatformBell();

// ------------------------------------------------------- caller charset
// Both platforms pass the caller's bytes through here, at one point on the
// way out and one on the way in; with cp437 nothing changes.

struct SerialCharsetLine {
    Charset setting = Charset::Cp437;  // as chosen; auto until the probe has decided
    bool utf8 = false;                 // the caller's bytes are UTF-8 now
    CharsetDecoder decoder;
    std::string keys;  // the caller's bytes as PC bytes, not yet read by the door
};
extern SerialCharsetLine SerialCharset;

// At the line's opening: the charset chosen by SerialSetCharset, else by
// DOOR_CHARSET (a value that is none of the three is an error stop), else
// cp437; nothing held from an earlier line.
void SerialCharsetOpen();
// Back to no choice at all, for a scripted program that starts over.
void SerialCharsetForget();
// The choice SerialSetCharset made, and the charset the line uses from now on.
void SerialCharsetChoose(Charset charset);
void SerialCharsetApply(Charset charset);
// Whether the caller's bytes go through SerialCharsetIn before the door
// reads them: for a UTF-8 caller, and while keys the probe kept wait.
inline bool SerialCharsetReads() { return SerialCharset.utf8 || !SerialCharset.keys.empty(); }
// Bytes as they came off the line, in any pieces.
void SerialCharsetIn(const std::string& bytes);
// The door takes up to count of the keys waiting.
std::string SerialCharsetTake(int count);

// Waits up to maxMs for the caller's bytes alone (or the line hanging up),
// once the line has handed on what it holds: the operator's keys wait for
// the door meanwhile and do not end the wait.
void SerialAwaitCaller(int32_t maxMs);

// Milliseconds on a clock that never jumps.
int64_t PlatformClockMs();
