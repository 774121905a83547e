// The time of day and the date as the door shows and logs them, from the
// system's local time; and the seconds its time arithmetic counts, which a
// step of the wall clock does not move.
#include <time.h>

#include <cstdio>
#include <string>

#include "platform/internal.h"
#include "platform/platform.h"
#include "platform/posix/program/program.h"

namespace {

constexpr int64_t kClockUsPerSec = 1000000;
constexpr int64_t kClockUsPerDay = 86400 * kClockUsPerSec;

// Local time rounded to the nearest second, so the time of day changes at
// the half second and the date always belongs to the time shown with it.
struct tm ClockLocalNow() {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    time_t secs = now.tv_sec + (now.tv_nsec >= 500000000L ? 1 : 0);
    struct tm local = {};
    localtime_r(&secs, &local);
    return local;
}

int64_t ClockMonotonicUs() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

// The arithmetic clock's anchor: the local time of day in microseconds and
// the monotonic clock, read together once.
bool ClockAnchored = false;
int64_t ClockAnchorWallUs = 0;
int64_t ClockAnchorMonotonicUs = 0;

// Microseconds since the anchor's midnight on the arithmetic clock, plus the
// half second that makes its seconds turn when the time of day's do.
int64_t ClockSessionUs() {
    if (!ClockAnchored) {
        struct timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        ClockAnchorMonotonicUs = ClockMonotonicUs();
        struct tm local = {};
        localtime_r(&now.tv_sec, &local);
        ClockAnchorWallUs = (local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec % 60) * kClockUsPerSec +
                            now.tv_nsec / 1000;
        ClockAnchored = true;
    }
    return ClockAnchorWallUs + (ClockMonotonicUs() - ClockAnchorMonotonicUs) + kClockUsPerSec / 2;
}

}  // namespace

int64_t ClockMonotonicMs() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

int64_t PlatformClockMs() { return ClockMonotonicMs(); }

std::string TimeOfDay() {
    struct tm local = ClockLocalNow();
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec % 60);
    return text;
}

std::string DateText() {
    struct tm local = ClockLocalNow();
    char text[32];
    std::snprintf(text, sizeof text, "%02d-%02d-%04d", local.tm_mon + 1, local.tm_mday, local.tm_year + 1900);
    return text;
}

int32_t ClockSessionSecs() {
    return static_cast<int32_t>(ClockSessionUs() % kClockUsPerDay / kClockUsPerSec);
}

// Rounded up, so a wait of this long never wakes just before the change.
int32_t ClockMsToNextTick() {
    int64_t us = kClockUsPerSec - ClockSessionUs() % kClockUsPerSec;
    return static_cast<int32_t>((us + 999) / 1000);
}
