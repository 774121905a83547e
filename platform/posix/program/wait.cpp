// The door's waits. One poll over every source the door waits on, until the
// deadline or what the wait is for happens. Each source fills its slots of
// the poll (and may shorten the time-out: a modem's carrier shows on no
// descriptor) and then takes what the poll found in them, so that the checks
// after a wake-up need not look again. Whatever the wait is for, the
// operator's terminal gets its frames, an attached console is served (a
// connect, a frame sent) and the caller's line takes the output it still
// holds; keys wake only a wait that is for them.
#include "platform/posix/program/wait.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "platform/platform.h"
#include "platform/posix/program/program.h"

namespace {

// Room enough for every source there is, and for the sleep's own timer
// beside them.
constexpr int kWaitMostSources = 8;
constexpr int kWaitMostSlots = 15;
// At most a day at a time: a write waiting for a reader has no deadline.
constexpr int64_t kWaitLongestMs = 86400000;

struct WaitTableRecord {
    WaitSource sources[kWaitMostSources];
    int count = 0;
    int slots = 0;  // the rooms of all of them together
};

WaitTableRecord WaitTable;

void WaitBegin(WaitWake wake) {
    for (int i = 0; i < WaitTable.count; ++i)
        if (WaitTable.sources[i].begin) WaitTable.sources[i].begin(wake);
}

// One round: every source's slots, the sleep, every source's look. Returns
// the poll's result; ends and ownSignal say what the sources made of it, and
// interrupted whether a signal cut the sleep short.
int WaitRound(int32_t waitMs, WaitWake wake, bool& ends, bool& ownSignal, bool& interrupted) {
    pollfd fds[kWaitMostSlots];
    int at[kWaitMostSources + 1];
    int count = 0;
    for (int i = 0; i < WaitTable.count; ++i) {
        at[i] = count;
        count += WaitTable.sources[i].fill(fds + count, WaitTable.sources[i].room, waitMs, wake);
    }
    at[WaitTable.count] = count;

    int ready = ProgramSleep(fds, count, waitMs);
    interrupted = ready < 0 && errno == EINTR;
    ends = false;
    ownSignal = false;
    for (int i = 0; i < WaitTable.count; ++i) {
        WaitAfter after = WaitTable.sources[i].take(fds + at[i], at[i + 1] - at[i], ready, wake);
        if (after == WaitAfter::Ends) ends = true;
        if (after == WaitAfter::OwnSignal) ownSignal = true;
    }
    return ready;
}

}  // namespace

void WaitJoin(const WaitSource& source) {
    for (int i = 0; i < WaitTable.count; ++i)
        if (WaitTable.sources[i].fill == source.fill) return;
    // The sources are few and fixed: one that finds no room is a fault of
    // the build, not of anything the door was given.
    if (WaitTable.count == kWaitMostSources || WaitTable.slots + source.room > kWaitMostSlots) std::abort();
    WaitTable.sources[WaitTable.count++] = source;
    WaitTable.slots += source.room;
}

void ProgramWaitUntil(int64_t deadline, WaitWake wake) {
    WaitBegin(wake);
    for (;;) {
        int64_t left = deadline - ClockMonotonicMs();
        int32_t waitMs = left < 0 ? 0 : static_cast<int32_t>(std::min(left, kWaitLongestMs));
        bool ends = false;
        bool ownSignal = false;
        bool interrupted = false;
        int ready = WaitRound(waitMs, wake, ends, ownSignal, interrupted);
        if (ends) return;
        // poll itself failed: no spinning on it. Interrupted by a signal, the
        // sources' next looks see what it did.
        if (ready < 0 && !interrupted) return;
        // The door's wait: any signal but a source's own, or a time-out a
        // source shortened, lets the door look again.
        if (wake == WaitWake::Input && (ready == 0 || (interrupted && !ownSignal))) return;
        if (ClockMonotonicMs() >= deadline) return;
    }
}

void PlatformWait(int32_t maxMs) {
    ProgramWaitUntil(ClockMonotonicMs() + (maxMs < 0 ? 0 : maxMs), WaitWake::Input);
}

// No keys are read and neither carrier nor time is looked at, but a hang-up
// signal for the caller's line (the BBS telling the door its caller has
// gone) ends the delay at once, for the door's next carrier test to find. The
// screens are kept up to date and the line takes what output it still holds;
// keys typed wait for the door's next look at the keyboard, F5 among them.
void DelaySeconds(int32_t seconds) {
    if (seconds <= 0) {
        WaitBegin(WaitWake::Delay);
        return;
    }
    ProgramWaitUntil(ClockMonotonicMs() + static_cast<int64_t>(seconds) * 1000, WaitWake::Delay);
}
