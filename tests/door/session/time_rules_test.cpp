// The time rules on their own: the minutes left at a clock reading, the
// inactivity limit, the rests between checks and the 16-bit rounding of the
// minutes a set-up file gives.
#include "door/session/time_rules.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "door/session/session.h"

namespace {

// A session that started at `start` with `minutes` left and the time limit
// start-up gives them; the last key came at the start.
DoorSessionRecord SessionAt(int32_t start, int16_t minutes) {
    DoorSessionRecord session;
    session.StartSecs = session.LastKeySecs = start;
    session.MinutesLeft = minutes;
    // The limit is minutes * 60 + 59. Five minutes give 359, so whole-minute division still yields
    // 5 after 59 s (300 left) and drops to 4 after 60 s (299 left).
    session.TimeLimitSecs = SessionTimeLimitSecs(minutes);
    return session;
}

TEST(SessionTimeLeftAtTest, LowersTheMinutesAtEachBoundaryAndNeverRaisesThem) {
    // The limit stands apart from the minutes, so a row can make the two disagree, as after a
    // change of the clock.
    struct Case {
        const char* what;
        int32_t start, limitSecs;
        int16_t minutesLeft;
        int32_t now;
        bool minuteGone;
        int16_t minutesAfter;
        bool usedUp;
    };
    // Each result is the limit less the seconds since the start, divided by 60 with the fraction
    // dropped. Past midnight a day is added: 400 - 86000 + 86400 = 800 s gone, and 1259 - 800 =
    // 459 s leaves 7. A limit of 659 would give 10 minutes, but the 3 already reached stay. At
    // -3000000 the quotient, -50000, is held at the 16-bit floor.
    const Case cases[] = {
        {"at the start", 1000, 359, 5, 1000, false, 5, false},
        {"59 s in: still 300 s left", 1000, 359, 5, 1059, false, 5, false},
        {"60 s in: 299 s left", 1000, 359, 5, 1060, true, 4, false},
        {"60 s left: one minute", 1000, 119, 1, 1059, false, 1, false},
        {"59 s left: time up", 1000, 119, 1, 1060, true, 0, true},
        {"30 s past the limit: 0, not -1", 1000, 119, 1, 1149, true, 0, true},
        {"across midnight: 800 s in", 86000, 1259, 20, 400, true, 7, false},
        {"clock set back: minutes stay", 1000, 659, 3, 1000, false, 3, false},
        {"no minutes at start-up: up at once", 1000, 59, 0, 1000, false, 0, true},
        {"far past the limit: held at the floor", 1000, -3000000, 0, 1000, true, -32768, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DoorSessionRecord session = SessionAt(c.start, c.minutesLeft);
        // Replaces the limit SessionAt worked out, which for 3 minutes would be 239 and not the
        // 659 that row needs.
        session.TimeLimitSecs = c.limitSecs;
        SessionTimeVerdict verdict = SessionTimeLeftAt(session, c.now);
        EXPECT_EQ(verdict.minuteGone, c.minuteGone);
        EXPECT_EQ(verdict.minutesLeft, c.minutesAfter);
        EXPECT_EQ(verdict.usedUp, c.usedUp);
        EXPECT_EQ(session.MinutesLeft, c.minutesLeft);  // the rule only tells
    }
}

// N minutes given at start-up run out exactly N * 60 seconds later, a minute
// going at each 60 seconds, wherever the day the session starts; the
// countdowns the door rests by name those same seconds.
TEST(SessionTimeLeftAtTest, NMinutesRunOutAfterNTimes60Seconds) {
    // 86309 reaches midnight 91 s in, partway through the longer runs; 86399 reaches it at the
    // first second.
    for (int32_t start : {0, 1000, 86399 - 90, 86399}) {
        for (int16_t minutes : {1, 2, 3}) {
            SCOPED_TRACE(std::to_string(start) + " + " + std::to_string(minutes) + " min");
            DoorSessionRecord session = SessionAt(start, minutes);
            int32_t upAt = -1;
            // The bound is inclusive because time runs out at second minutes * 60 itself. If it
            // never does, upAt stays -1 and the check after the loop fails.
            for (int32_t secs = 0; secs <= minutes * 60 && upAt < 0; ++secs) {
                int32_t now = (start + secs) % kSecsPerDay;
                // Both countdowns are read before the new minutes are stored, so they answer for
                // the same session state as the verdict.
                int64_t nextMinute = SessionSecsToNextMinuteLeft(session, now);
                int64_t timeUp = SessionSecsToTimeUp(session, now);
                SessionTimeVerdict verdict = SessionTimeLeftAt(session, now);
                EXPECT_EQ(verdict.minuteGone, secs > 0 && secs % 60 == 0) << secs;
                EXPECT_EQ(verdict.minuteGone, nextMinute == 0) << secs;
                EXPECT_EQ(timeUp, minutes * 60 - secs) << secs;
                // The verdict leaves the session alone, so the caller stores the minutes.
                // Otherwise second 61 would compare 4 with the old 5 and report the same minute
                // gone again.
                session.MinutesLeft = verdict.minutesLeft;
                EXPECT_EQ(session.MinutesLeft, minutes - secs / 60) << secs;
                if (verdict.usedUp) upAt = secs;
            }
            EXPECT_EQ(upAt, minutes * 60);
        }
    }
}

TEST(SessionTimeLeftAtTest, TimeUpIsNoLongerAheadOnceTheMinutesAreGone) {
    // The limits here are 59, -1 and -1966021 s; the countdown answers 0 for each instead of going
    // negative.
    for (int16_t minutes : {0, -1, -32768}) {
        SCOPED_TRACE(minutes);
        EXPECT_EQ(SessionSecsToTimeUp(SessionAt(1000, minutes), 1000), 0);
    }
}

TEST(SessionIdleUpAtTest, EndsAtTheLimitAndNotBefore) {
    struct Case {
        const char* what;
        int16_t limit;
        int32_t lastKey, now;
        bool up;
    };
    // A limit of 0 turns the rule off. Across midnight, 200 - 86300 + 86400 = 300 s meets the
    // limit, while a reading of 199 gives 299.
    const Case cases[] = {
        {"no limit", 0, 0, 80000, false},
        {"exactly the limit", 300, 1000, 1300, true},
        {"one second short", 300, 1000, 1299, false},
        {"past the limit", 300, 1000, 5000, true},
        {"the second of the last key", 300, 1000, 1000, false},
        {"across midnight", 300, 86300, 200, true},
        {"across midnight, short", 300, 86300, 199, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // SessionAt also sets the last key to its start argument, which is how the row's lastKey
        // gets in. The 9999 minutes keep the session's time far from running out.
        DoorSessionRecord session = SessionAt(c.lastKey, 9999);
        session.IdleLimitSecs = c.limit;
        EXPECT_EQ(SessionIdleUpAt(session, c.now), c.up);
    }
}

TEST(SessionSecsToNextCheckTest, TheNextMinuteOrTheIdleLimitWhicheverComesFirst) {
    struct Case {
        int16_t idleLimit;
        int32_t lastKey;
        int64_t secs;
    };
    // Five minutes given at 1000, read at 1010: the next minute is 50 s off.
    const Case cases[] = {
        {0, 1000, 50},    // no idle limit: the minute alone
        {300, 1000, 50},  // the idle limit is further off
        {30, 1000, 20},   // the idle limit comes first
        {30, 1010, 30},   // a key just now: the whole limit
        {5, 1000, -5},    // the limit already passed
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.idleLimit) + " s idle limit, last key " + std::to_string(c.lastKey));
        DoorSessionRecord session = SessionAt(1000, 5);
        session.IdleLimitSecs = c.idleLimit;
        // Set after SessionAt, which put the last key at the session's start.
        session.LastKeySecs = c.lastKey;
        EXPECT_EQ(SessionSecsToNextCheck(session, 1010), c.secs);
    }
}

TEST(SessionRestMsTest, AtLeastToTheNextSecondAtMostAMinute) {
    struct Case {
        int64_t secs;
        int32_t msToTick;
        int32_t ms;
    };
    // The seconds are held to 1 through 60, then the rest is (secs - 1) * 1000 + msToTick, so it
    // ends on a tick: 2 s with 250 ms to go gives 1250. Overdue checks still wait for the next
    // tick.
    const Case cases[] = {
        {-5, 1000, 1000}, {0, 400, 400}, {1, 250, 250}, {2, 250, 1250}, {60, 1, 59001}, {100000, 1, 59001},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.secs) + " s, " + std::to_string(c.msToTick) + " ms to the tick");
        EXPECT_EQ(SessionRestMs(c.secs, c.msToTick), c.ms);
    }
}

TEST(SessionRoundInt16Test, HalvesToEvenNoNumberToZeroHeldWithin16Bits) {
    constexpr double kInf = std::numeric_limits<double>::infinity();
    struct Case {
        double value;
        int16_t rounded;
    };
    // Rounding comes before the range matters: 32767.5 goes to the even 32768 and is then held at
    // 32767. NaN has no order against the bounds, so it needs its own answer, 0.
    const Case cases[] = {
        {std::nan(""), 0}, {2.5, 2},         {3.5, 4},           {-2.5, -2},       {-0.5, 0},
        {0.4, 0},          {-1.6, -2},       {32767.4, 32767},   {32767.5, 32767}, {40000, 32767},
        {kInf, 32767},     {-32768, -32768}, {-32768.5, -32768}, {-40000, -32768}, {-kInf, -32768},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(SessionRoundInt16(c.value), c.rounded);
    }
}

TEST(SessionAllowMinutesTest, OneMinuteLessRoundedAndHeld) {
    struct Case {
        double minutes;
        int16_t minutesLeft;
    };
    // The minute comes off before rounding: 3.5 becomes 2.5 and rounds to 2, while 4.5 becomes 3.5
    // and rounds to 4. The result is held between -32768 and 9999.
    const Case cases[] = {
        {10, 9}, {1, 0}, {3.5, 2}, {4.5, 4}, {20000, 9999}, {std::nan(""), 0}, {-1e9, -32768},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.minutes);
        // SessionAllowMinutes writes to the global session, so each row starts from a fresh
        // record.
        DoorSession = DoorSessionRecord{};
        SessionAllowMinutes(c.minutes);
        EXPECT_EQ(DoorSession.MinutesLeft, c.minutesLeft);
        EXPECT_EQ(DoorSession.TimeLimitSecs, c.minutesLeft * 60 + 59);
    }
    // Leaves no minutes or limit behind for later tests in the same process.
    DoorSession = DoorSessionRecord{};
}

}  // namespace
