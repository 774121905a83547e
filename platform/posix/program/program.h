// What the serial line, the clock and the program's start and end share
// inside the POSIX platform.
#pragma once

#include <poll.h>
#include <signal.h>

#include <cstdint>

#include "platform/posix/program/wait.h"

// Milliseconds on a clock that never jumps, for time-outs and delays.
int64_t ClockMonotonicMs();

// Hands the line what output it holds, as far as it takes it now.
void SerialFlush();

// Whether the descriptor is the caller's line itself (the same socket, pipe
// or terminal), so that nothing meant for the sysop is sent there: the open
// line, or before it opens every line the door or DOOR_COMn names.
bool SerialSharesFile(int fd);
// Async-signal-safe: the line counts as hung up from now on (SIGHUP).
void SerialNoteHangUp();
// Async-signal-safe: gives back the terminal modes of a caller on standard
// input, and a host's socket its send buffer, for a signal that ends the
// program.
void SerialEmergencyRestore();
