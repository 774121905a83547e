// The wait's table of sources, with sources of the test's own: what a source
// makes of the poll ends the wait or lets it go on, and a time-out a source
// shortened ends only the door's wait for input.
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/posix/program/program.h"
#include "platform/posix/program/wait.h"
#include "tests/support/timing.h"

namespace {

// A pipe the test writes to; the source watches its reading end.
int TestPipe[2] = {-1, -1};
int TestRounds = 0;
int32_t TestShortenTo = -1;  // the time-out the source asks for, -1 none

int TestFill(pollfd* slots, int room, int32_t& waitMs, WaitWake) {
    ++TestRounds;
    if (TestShortenTo >= 0 && waitMs > TestShortenTo) waitMs = TestShortenTo;
    if (room < 1) return 0;
    slots[0] = {TestPipe[0], POLLIN, 0};
    return 1;
}

WaitAfter TestTake(const pollfd* slots, int count, int ready, WaitWake) {
    return ready > 0 && count == 1 && (slots[0].revents & POLLIN) ? WaitAfter::Ends : WaitAfter::GoesOn;
}

class WaitTableTest : public ::testing::Test {
   protected:
    void SetUp() override {
        if (TestPipe[0] < 0) {
            ASSERT_EQ(pipe(TestPipe), 0);
        }
        WaitJoin({1, nullptr, TestFill, TestTake});
        WaitJoin({1, nullptr, TestFill, TestTake});  // once is enough
        TestRounds = 0;
        TestShortenTo = -1;
    }
};

TEST_F(WaitTableTest, ASourceThatFindsWhatTheWaitIsForEndsItAndNothingElseDoes) {
    int64_t start = NowMs();
    ProgramWaitUntil(ClockMonotonicMs() + 200, WaitWake::Room);
    EXPECT_GE(NowMs() - start, 190) << "nothing ready: the wait lasts its time";
    EXPECT_EQ(TestRounds, 1) << "one sleep, no spinning";

    ASSERT_EQ(write(TestPipe[1], "x", 1), 1);
    start = NowMs();
    ProgramWaitUntil(ClockMonotonicMs() + 5000, WaitWake::Room);
    EXPECT_LT(NowMs() - start, 1000) << "the source's readable slot ended the wait";
    char byte;
    ASSERT_EQ(read(TestPipe[0], &byte, 1), 1);
}

TEST_F(WaitTableTest, AShortenedTimeOutEndsOnlyTheWaitForInput) {
    struct Case {
        WaitWake wake;
        bool endsEarly;
    } cases[] = {{WaitWake::Input, true}, {WaitWake::Room, false}, {WaitWake::Delay, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.wake));
        TestRounds = 0;
        TestShortenTo = 20;
        int64_t start = NowMs();
        ProgramWaitUntil(ClockMonotonicMs() + 300, c.wake);
        int64_t waited = NowMs() - start;
        if (c.endsEarly) {
            EXPECT_LT(waited, 250);
            EXPECT_EQ(TestRounds, 1);
        } else {
            EXPECT_GE(waited, 290);
            EXPECT_GT(TestRounds, 1) << "the source was asked again each round";
        }
    }
}

}  // namespace
