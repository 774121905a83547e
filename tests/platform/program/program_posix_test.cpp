// The clock, delays and the command line on the real platform.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <time.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>

#include "platform/platform.h"
#include "platform/posix/screen/render.h"
#include "tests/support/timing.h"

namespace {

// The 32-byte buffer holds either format used here: "%H:%M:%S" takes 8 characters and "%m-%d-%Y"
// takes 10, plus the terminator.
std::string LocalText(time_t secs, const char* format) {
    struct tm local = {};
    localtime_r(&secs, &local);
    char text[32];
    strftime(text, sizeof text, format, &local);
    return text;
}

// Rounds half up: 12.499 s gives 12 and 12.5 s gives 13.
time_t RoundedNow() {
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return now.tv_sec + (now.tv_nsec >= 500000000L ? 1 : 0);
}

// Does nothing, but must be installed: the default action of SIGUSR1 would end the test process.
extern "C" void IgnoreSignal(int) {}

}  // namespace

TEST(ProgramClock, TimeOfDayIsLocalTimeRoundedToTheSecond) {
    // A reading between two clock readings shows one of their rounded times.
    for (int i = 0; i < 5; ++i) {
        time_t before = RoundedNow();
        std::string time = TimeOfDay();
        std::string date = DateText();
        time_t after = RoundedNow();
        EXPECT_TRUE(std::regex_match(time, std::regex("([01][0-9]|2[0-3]):[0-5][0-9]:[0-5][0-9]"))) << time;
        EXPECT_TRUE(std::regex_match(date, std::regex("(0[1-9]|1[0-2])-[0-3][0-9]-[0-9]{4}"))) << date;
        // The second may turn between the two clock readings, so either one's text is accepted.
        EXPECT_TRUE(time == LocalText(before, "%H:%M:%S") || time == LocalText(after, "%H:%M:%S")) << time;
        EXPECT_TRUE(date == LocalText(before, "%m-%d-%Y") || date == LocalText(after, "%m-%d-%Y")) << date;
        // Five readings 230 ms apart span 920 ms, so they fall in both halves of a second, where
        // rounding goes down and up.
        std::this_thread::sleep_for(std::chrono::milliseconds(230));
    }
}

TEST(ProgramClock, TheArithmeticClockChangesWhenTheTickSaysSo) {
    for (int i = 0; i < 3; ++i) {
        int32_t before = ClockSessionSecs();
        int32_t ms = ClockMsToNextTick();
        // A wait of zero would leave the clock unchanged below, so the least allowed is 1 ms.
        ASSERT_GE(ms, 1);
        ASSERT_LE(ms, 1000);
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        // The count wraps at midnight: after 86399 comes 0.
        EXPECT_EQ(ClockSessionSecs(), (before + 1) % 86400) << "woke " << ms << " ms later";
    }
}

// Until the wall clock is stepped, the arithmetic clock reads what the time
// of day shows (both rounded to the second).
TEST(ProgramClock, TheArithmeticClockStartsAtTheTimeOfDay) {
    for (int i = 0; i < 3; ++i) {
        // Going 100 ms past the tick keeps both readings below well inside one second.
        std::this_thread::sleep_for(std::chrono::milliseconds(ClockMsToNextTick() + 100));
        std::string time = TimeOfDay();
        int32_t secs = ClockSessionSecs();
        // For example, "01:02:03" gives 3600 + 120 + 3 = 3723.
        int32_t shown = std::stoi(time.substr(0, 2)) * 3600 + std::stoi(time.substr(3, 2)) * 60 +
                        std::stoi(time.substr(6, 2));
        EXPECT_EQ(secs, shown) << time;
    }
}

TEST(ProgramDelay, SleepsTheWholeTimeThroughSignals) {
    static char name[] = "program_posix_test";
    static char a[] = "door.cfg", b[] = "extra";
    static char* argv[] = {name, a, b, nullptr};
    PlatformStart(3, argv);
    RenderSuppress();
    EXPECT_EQ(CommandTail(), "door.cfg extra");

    struct sigaction action = {};
    action.sa_handler = IgnoreSignal;  // no SA_RESTART: the sleep is interrupted
    sigaction(SIGUSR1, &action, nullptr);
    // Taken here because pthread_self inside the lambda would name the interrupter instead.
    pthread_t sleeper = pthread_self();
    std::thread interrupter([sleeper] {
        // The signals come at about 150, 300, 450 and 600 ms, all within the one-second delay.
        for (int i = 0; i < 4; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            pthread_kill(sleeper, SIGUSR1);
        }
    });
    int64_t cpu = CpuMs();
    int64_t start = NowMs();
    DelaySeconds(1);
    int64_t slept = NowMs() - start;
    interrupter.join();
    EXPECT_GE(slept, 1000);
    EXPECT_LT(CpuMs() - cpu, 50) << "the delay spins";

    start = NowMs();
    // Zero and negative delays must return at once.
    DelaySeconds(0);
    DelaySeconds(-5);
    EXPECT_LT(NowMs() - start, 100);
}
