// What the serial line, the clock and the program's start and end share
// inside the POSIX platform.
#pragma once

#include <cstdint>

// Milliseconds on a clock that never jumps, for time-outs and delays.
int64_t ClockMonotonicMs();

// Descriptor on which the caller's bytes and hang-up show, -1 when no line is open.
int SerialPollFd();
// The caller has hung up: carrier gone, or the line reports a hang-up.
bool SerialLineDown();
// Async-signal-safe: the line counts as hung up from now on (SIGHUP).
void SerialNoteHangUp();
// Async-signal-safe: gives back the terminal modes of a caller on standard
// input, for a signal that ends the program.
void SerialEmergencyRestore();
