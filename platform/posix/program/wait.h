// The door's one sleep: a poll over the descriptors of every source that has
// joined it (the caller's line, the operator's keyboard and screen, the
// attached consoles, the signals). Internal to the POSIX platform.
#pragma once

#include <poll.h>

#include <cstdint>

// What a sleep of the door wakes for. Every sleep, whatever it waits for,
// hands the operator's terminal its frames, serves the attached consoles and
// lets the caller's line take the output it still holds.
enum class WaitWake {
    Input,        // the door at a prompt: a key, a caller's byte, the line hanging up
    CallerInput,  // the caller's terminal answering (the charset probe): a caller's byte, the line hanging up
    Room,         // a write: room for more output, the line hanging up
    RoomOrKey,    // the same, or a key on the operator's keyboard or an attached console
    Drained,      // the end of a run: the line has taken all its output, or hung up
    DrainedOrKey,  // the same, or a key on the operator's keyboard or an attached console
    Delay,         // a delay: the time, or a hang-up signal for the caller's line
    Time,          // a modem's handshake: the time alone
};

// Whether keys (the operator's, or an attached console's) end such a wait;
// otherwise they wait in their queue for the door's next look.
inline bool WaitWakesForKeys(WaitWake wake) {
    return wake == WaitWake::Input || wake == WaitWake::RoomOrKey || wake == WaitWake::DrainedOrKey;
}

// What a source's look after the sleep makes of the wait.
enum class WaitAfter {
    GoesOn,     // nothing this wait is for
    Ends,       // what the wait is for has happened
    OwnSignal,  // a signal of the source's own (a viewer's connect) may have cut the sleep short:
                // the wait goes on even where another signal would end it
};

// A source of the wait. Before each sleep it fills at most `room` poll slots
// and may shorten the time-out; after it, it takes what the poll found in
// them (ready is the poll's result: below 0 when a signal cut it short or it
// failed, and then a source that looks only at the slots leaves them for its
// next look). begin, when set, runs once at the start of every wait (the
// screens' refresh, the line's output handed on).
struct WaitSource {
    int room;
    void (*begin)(WaitWake wake);
    int (*fill)(pollfd* slots, int room, int32_t& waitMs, WaitWake wake);
    WaitAfter (*take)(const pollfd* slots, int count, int ready, WaitWake wake);
};

// Adds a source to every wait from now on, after those already there (each
// looks after the sleep in that order); a source that has joined already is
// left as it is. Each source joins at its own start.
void WaitJoin(const WaitSource& source);

// The one sleep of the door: one poll over every source, for at most until
// deadlineMs (on ClockMonotonicMs), returning early when what it wakes for
// happens.
void ProgramWaitUntil(int64_t deadlineMs, WaitWake wake);

// The one sleep of the wait: poll() over the sources' slots for at most
// maxMs milliseconds. A build may link another in its place (the benchmarks'
// busy-polling door).
int ProgramSleep(pollfd* fds, int count, int32_t maxMs);
