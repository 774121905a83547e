// What the serial line, the clock and the program's start and end share
// inside the POSIX platform.
#pragma once

#include <poll.h>
#include <signal.h>

#include <cstdint>

// Milliseconds on a clock that never jumps, for time-outs and delays.
int64_t ClockMonotonicMs();

// The caller's line in the platform's wait: fills at most `room` poll slots
// (none when no line is open) and may shorten the wait; afterwards takes what
// the poll found in them, which stands for the line's state until the door
// next writes to it or waits again.
int SerialWaitFds(pollfd* slots, int room, int32_t& waitMs);
void SerialWaitDone(const pollfd* slots, int count);

// The one sleep of the wait: poll() over the sources' slots for at most
// maxMs milliseconds. A build may link another in its place (the benchmarks'
// busy-polling door).
int ProgramSleep(pollfd* fds, int count, int32_t maxMs);
// Whether a signal's action is still the one the program's start gave it:
// the tidy end every signal whose default would end the program gets. A part
// of the platform that needs such a signal for itself (the console server's
// SIGIO) may take it over then.
bool ProgramSignalEndsTidily(const struct sigaction& action);
// Whether the descriptor is the open caller's line itself (the same socket,
// pipe or terminal), so that nothing meant for the sysop is sent there.
bool SerialSharesFile(int fd);
// Async-signal-safe: the line counts as hung up from now on (SIGHUP).
void SerialNoteHangUp();
// Async-signal-safe: gives back the terminal modes of a caller on standard
// input, for a signal that ends the program.
void SerialEmergencyRestore();
