// The time of day and the date as the door shows and logs them, from the
// system's local time.
#include <time.h>

#include <cstdio>
#include <string>

#include "platform/platform.h"
#include "platform/posix/program.h"

namespace {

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

}  // namespace

int64_t ClockMonotonicMs() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

std::string TimeOfDay() {
    struct tm local = ClockLocalNow();
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec % 60);
    return text;
}

std::string DateText() {
    struct tm local = ClockLocalNow();
    char text[32];
    std::snprintf(text, sizeof text, "%02d-%02d-%04d", local.tm_mon + 1, local.tm_mday,
                  local.tm_year + 1900);
    return text;
}

int32_t ClockMsToNextTick() {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    int32_t ms = static_cast<int32_t>(now.tv_nsec / 1000000);
    return 1000 - (ms + 500) % 1000;
}
