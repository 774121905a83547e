// Wall-clock and CPU time of the test process, for waits with a deadline and
// for checking that a wait does not spin.
#pragma once

#include <sys/resource.h>

#include <chrono>
#include <cstdint>

// Milliseconds on a clock that never steps back.
inline int64_t NowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Milliseconds of CPU (user and system) this process has used so far.
inline int64_t CpuMs() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000LL +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000;
}
