// What the serial line, the clock and the program's start and end share
// inside the POSIX platform.
#pragma once

#include <poll.h>
#include <signal.h>

#include <cstdint>

// Milliseconds on a clock that never jumps, for time-outs and delays.
int64_t ClockMonotonicMs();

// What a sleep of the door wakes for. Every sleep, whatever it waits for,
// hands the operator's terminal its frames, serves the attached consoles and
// lets the caller's line take the output it still holds.
enum class WaitWake {
    Input,         // the door at a prompt: a key, a caller's byte, the line hanging up
    Room,          // a write: room for more output, the line hanging up
    RoomOrKey,     // the same, or a key on the operator's keyboard or an attached console
    Drained,       // the end of a run: the line has taken all its output, or hung up
    DrainedOrKey,  // the same, or a key on the operator's keyboard or an attached console
    Delay,         // a delay: the time, or a hang-up signal for the caller's line
    Time,          // a modem's handshake: the time alone
};
// The one sleep of the door: one poll over every source, for at most until
// deadlineMs (on ClockMonotonicMs), returning early when what it wakes for
// happens.
void ProgramWaitUntil(int64_t deadlineMs, WaitWake wake);

// The caller's line in that wait: fills at most `room` poll slots (none when
// no line is open) and may shorten the wait; afterwards takes what the poll
// found in them, which stands for the line's state until the door next
// writes to it or waits again, and says whether the line woke the wait.
int SerialWaitFds(pollfd* slots, int room, int32_t& waitMs, WaitWake wake);
bool SerialWaitDone(const pollfd* slots, int count, WaitWake wake);
// Hands the line what output it holds, as far as it takes it now.
void SerialFlush();

// The one sleep of the wait: poll() over the sources' slots for at most
// maxMs milliseconds. A build may link another in its place (the benchmarks'
// busy-polling door).
int ProgramSleep(pollfd* fds, int count, int32_t maxMs);
// Whether a signal's action is still the one the program's start gave it:
// the tidy end every signal whose default would end the program gets. A part
// of the platform that needs such a signal for itself (the console server's
// SIGIO) may take it over then.
bool ProgramSignalEndsTidily(const struct sigaction& action);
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
