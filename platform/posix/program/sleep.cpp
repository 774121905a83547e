// The one sleep of the platform's wait, in a file of its own so that a build
// can link another in its place (the benchmarks' busy-polling door).
//
// The kernel lets a poll() time-out run late by a thousandth of its length
// (60 ms on a minute), and the wait's time-out is the moment the door's time
// check changes something: the minutes left, a limit. A timer descriptor in
// the poll keeps that moment to the timer's usual slack instead.
#include <poll.h>
#include <sys/timerfd.h>

#include "platform/posix/program/program.h"

namespace {

// Time-outs up to this long are left to poll() (its lateness stays under
// 50 microseconds, the timer slack).
constexpr int32_t kSleepPollOnlyMs = 50;
constexpr int kSleepMaxSlots = 16;

int SleepTimer = -2;  // -2 not made yet, -1 none to be had

}  // namespace

int ProgramSleep(pollfd* fds, int count, int32_t maxMs) {
    if (maxMs <= kSleepPollOnlyMs || count >= kSleepMaxSlots)
        return poll(fds, static_cast<nfds_t>(count), maxMs);
    if (SleepTimer == -2) SleepTimer = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (SleepTimer < 0) return poll(fds, static_cast<nfds_t>(count), maxMs);

    itimerspec due = {};
    due.it_value.tv_sec = maxMs / 1000;
    due.it_value.tv_nsec = static_cast<long>(maxMs % 1000) * 1000000L;
    if (timerfd_settime(SleepTimer, 0, &due, nullptr) != 0)
        return poll(fds, static_cast<nfds_t>(count), maxMs);

    pollfd all[kSleepMaxSlots + 1];
    for (int i = 0; i < count; ++i) all[i] = fds[i];
    all[count] = {SleepTimer, POLLIN, 0};
    // The poll's own time-out, a little after the timer's, only in case the
    // timer never fires.
    int ready = poll(all, static_cast<nfds_t>(count + 1), maxMs + kSleepPollOnlyMs);
    for (int i = 0; i < count; ++i) fds[i].revents = all[i].revents;

    // The timer is never read: setting it for the next sleep forgets an
    // expiry, and a sleep that leaves it out of its poll does not see it.
    if (all[count].revents & POLLIN) --ready;
    return ready;
}
