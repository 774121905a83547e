// A host keeps its clock right with NTP and summer time: the wall clock may
// step back past the session's start or the last key, or far ahead, while a
// caller sits at a prompt. Only real elapsed time may count against the
// caller's time and the inactivity limit; the records still show the wall
// clock.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "door/door.h"
#include "platform/fake/fake_platform.h"
#include "tests/support/files_text.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/session_fixture.h"

namespace {

std::string WallTimeText(int64_t ms) {
    int64_t secs = ((ms + 500) / 1000 % 86400 + 86400) % 86400;
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", static_cast<int>(secs / 3600),
                  static_cast<int>(secs / 60 % 60), static_cast<int>(secs % 60));
    return text;
}

class ClockStepsTest : public ScratchDirTest {
   protected:
    void SetUp() override {
        FakeReset();
        EnterEmptyDir();
    }
    void TearDown() override {
        FakeReset();
        LeaveDir();
    }
};

TEST_F(ClockStepsTest, AStepAtAPromptEndsNothingAndAddsNothing) {
    struct Case {
        const char* name;
        int32_t startSecs;
        int64_t stepMs;
    };
    const Case cases[] = {
        {"summer time ends within the first hour", 2 * 3600 + 600, -3600000},
        {"an NTP correction right after a key", 12 * 3600, -2000},
        {"the clock set two hours ahead", 12 * 3600, 7200000},
        {"stepped back across midnight", 10, -3600000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeReset();
        FakeSetClock(c.startSecs);
        StartRemoteSession(1);
        DoorSession.IdleLimitSecs = 300;
        DoorSession.MinutesLeft = 29;
        DoorSession.TimeLimitSecs = 29 * 60 + 59;
        DoorSession.TimeUpMessage = "time up";
        DoorSession.IdleMessage = "asleep";
        StartClock();

        // 100 s at the prompt, the step half-way, then the caller's key.
        FakeSerialIn("x", FakeNowMs() + 100000);
        FakeAdvanceMs(50000);
        FakeStepWallClock(c.stepMs);
        int code = ExitCodeOf([] { EXPECT_EQ(AwaitKeys(), "x"); });
        EXPECT_EQ(code, -1) << "the step ended the session";
        EXPECT_EQ(DoorSession.MinutesLeft, 28) << "100 seconds used, not more, not less";
        EXPECT_EQ(SessionSecsBetween(DoorSession.StartSecs, DoorSession.LastKeySecs), 100);
        EXPECT_FALSE(std::filesystem::exists("error.log"));

        // The inactivity limit still falls due 300 real seconds after the key,
        // and its record shows the stepped wall clock.
        code = ExitCodeOf([] { AwaitKeys(); });
        EXPECT_EQ(code, 0);
        EXPECT_EQ(SessionSecsBetween(DoorSession.LastKeySecs, SessionClockSecs()), 300 + 2);  // and the pause
        std::string log = ReadWholeFile("error.log");
        EXPECT_NE(log.find("Error: keyboard input timeout exceeded"), std::string::npos) << log;
        // Logged before the two-second pause that follows the message.
        EXPECT_NE(log.find(", " + WallTimeText(FakeNowMs() - 2000 + c.stepMs) + " "), std::string::npos)
            << "the record shows the wall clock: " << log;
        std::filesystem::remove("error.log");
    }
}

}  // namespace
