// The ends of a run on the scripted platform: what the caller sees, what the
// log gets, the pause, the exit code, and a dropped line taking over.
#include "door/end/end.h"

#include <gtest/gtest.h>

#include "door/door.h"
#include "platform/fake/fake_platform.h"
#include "tests/support/files_text.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/session_fixture.h"

namespace {

// Ends a scripted door run by DoorEnd, TimeExpired or IdleExpired and compares what the fake
// platform recorded: bytes sent to the caller, screen, pauses, clock and exit code, plus the error
// log in the scratch directory. A case first sets up the session, then schedules line and keyboard
// events, and then runs the end through ExitCodeOf, which hands the exit code back to the test.
// Tests that loop over cases call SetUp again for each one, because the previous end has used up
// the session and left its records behind.
class EndTest : public ScratchDirTest {
   protected:
    void SetUp() override {
        FakeReset();
        EnterEmptyDir();
        StartRemoteSession(2);
        DoorSession.AnsiEnabled = true;
        // The forced-end tests compare the output with these two texts literally, so a change here
        // must be made there too. The idle text is also measured: IdleEndInALocalSession reads
        // exactly its 32 characters off the screen.
        DoorSession.TimeUpMessage = "You're outta time for today!";
        DoorSession.IdleMessage = "Apparently you've fallen asleep!";
    }
    void TearDown() override {
        FakeReset();
        LeaveDir();
    }
};

TEST_F(EndTest, DoorEndSendsNothingAndLeavesTheScreen) {
    // A second, nonzero code shows that DoorEnd passes its argument on instead of always ending
    // with 0.
    for (int code : {0, 3}) {
        SCOPED_TRACE(code);
        SetUp();
        PrintText(0, "still here");
        EXPECT_EQ(ExitCodeOf([code] { DoorEnd(code); }), code);
        EXPECT_EQ(FakeSerialOutput(), "still here") << "nothing more is sent";
        EXPECT_EQ(ConsoleCharAt(1, 1), 's');
        // The ten characters of "still here" fill columns 1 to 10, so column 11 means that the
        // cursor was not moved and no line end was printed.
        EXPECT_EQ(ConsoleCursorColumn(), 11);
        EXPECT_TRUE(FakeDelays().empty());
        EXPECT_EQ(ReadWholeFile(kErrorLogPath), "");
    }
}

// The normal end waits for a caller who has stopped reading to take what the
// door printed; only the caller's time running out, F5 and the line dropping
// cut the wait short.
TEST_F(EndTest, DoorEndWaitsForTheCallerToTakeItsOutput) {
    // The length is given because the key text begins with a zero byte; built from the bare
    // literal, the string would be empty and the case would type no key at all.
    const std::string kF5("\0\x3f", 2);
    struct Case {
        const char* name;
        int16_t minutes;        // left to the caller
        int64_t readsAgainMs;   // from now; -1: never again
        std::string key;        // typed on the operator's keyboard after 5 s
        int64_t carrierDropMs;  // from now; -1: never
        bool delivered;
        int64_t endedAtMs;  // from now
        std::vector<std::string> errors;
    };
    const Case cases[] = {
        {"the caller reads on after half an hour", 45, 1800000, "", -1, true, 1800000, {}},
        {"another key leaves the wait alone", 45, 10000, "x", -1, true, 10000, {}},
        // The time is up once fewer than 60 seconds remain.
        {"the caller's time runs out first", 2, -1, "", -1, false, 120000, {}},
        {"F5 ends it", 45, -1, kF5, -1, false, 5000, {}},
        {"the line drops", 45, -1, "", 7000, false, 7000, {"no carrier"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        StartSessionClock(SessionClockSecs(), c.minutes);
        FakeSerialBlocks(4096);
        // The fake clock is read once, and the stall, the key and the line drop are all placed
        // relative to it, so the elapsed time checked below is exact.
        const int64_t start = FakeNowMs();
        PrintText(0, "the last screen");
        // The -1 for never is passed on as it is; added to the start time it would turn into an
        // ordinary moment just before the start.
        FakeSerialStall(start, c.readsAgainMs < 0 ? -1 : start + c.readsAgainMs);
        if (!c.key.empty()) FakeKey(c.key, start + 5000);
        if (c.carrierDropMs >= 0) FakeModemStatus(0x30, start + c.carrierDropMs);

        EXPECT_EQ(ExitCodeOf([] { DoorEnd(0); }), 0);
        EXPECT_EQ(FakeSerialOutput(), c.delivered ? "the last screen" : "");
        // The elapsed time tells which event ended the wait. In the "x" case the key comes at 5000
        // ms but the end only at 10000, when the caller reads again; with F5 the end comes at 5000
        // itself.
        EXPECT_EQ(FakeNowMs() - start, c.endedAtMs);
        std::vector<std::string> errors;
        std::string log = ReadWholeFile(kErrorLogPath);
        // Collects the reason of every record. "Error: " is 7 characters long, so for "Error: no
        // carrier" found at 0 with its line end at 17, the length is 17 - 0 - 7 = 10, which is "no
        // carrier". The list stays empty when nothing was logged, as expected even when the time
        // runs out during the wait.
        for (size_t at = log.find("Error: "); at != std::string::npos; at = log.find("Error: ", at + 1))
            errors.push_back(log.substr(at + 7, log.find("\r\n", at) - at - 7));
        EXPECT_EQ(errors, c.errors);
    }
}

TEST_F(EndTest, ForcedEndsTellTheCallerLogWaitAndEndNormally) {
    struct Case {
        const char* name;
        void (*end)();
        std::string message;
        std::string reason;
    };
    const Case cases[] = {
        {"time", TimeExpired, "You're outta time for today!", "time expired"},
        {"inactivity", IdleExpired, "Apparently you've fallen asleep!", "keyboard input timeout exceeded"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        EXPECT_EQ(ExitCodeOf(c.end), 0);
        EXPECT_EQ(FakeSerialOutput(), c.message) << "no line end after the message";
        // The 28 characters of the time message leave the cursor in column 29 of the same row.
        EXPECT_EQ(ConsoleCursorColumn(), static_cast<int>(c.message.size()) + 1);
        // Comparing the whole list demands a single pause, not just one of the right length among
        // others.
        EXPECT_EQ(FakeDelays(), std::vector<int32_t>{2});
        std::string log = ReadWholeFile(kErrorLogPath);
        // The search starts at the line end before "User", so the name must open its own line; the
        // date and time ahead of it are left out of the comparison.
        EXPECT_NE(log.find("\r\nUser : Jane Caller\r\nError: " + c.reason + "\r\n"), std::string::npos)
            << log;
    }
}

TEST_F(EndTest, ForcedEndOnADroppedLineIsACarrierLoss) {
    for (void (*end)() : {TimeExpired, IdleExpired}) {
        SetUp();
        // The line is dropped before the end begins, so the message must not be sent and the loss
        // of the carrier replaces the reason of the end that was called.
        FakeModemStatus(0x30);
        EXPECT_EQ(ExitCodeOf(end), 0);
        EXPECT_EQ(FakeSerialOutput(), "");
        EXPECT_TRUE(FakeDelays().empty()) << "no pause for a caller who is gone";
        std::string log = ReadWholeFile(kErrorLogPath);
        EXPECT_NE(log.find("Error: no carrier\r\n"), std::string::npos);
        // The original reason must not be logged beside the carrier loss; "timeout" is part of the
        // inactivity reason.
        EXPECT_EQ(log.find("time expired"), std::string::npos);
        EXPECT_EQ(log.find("timeout"), std::string::npos);
    }
}

TEST_F(EndTest, IdleEndInALocalSession) {
    // SetUp has already opened a remote session, so it is turned into a local one by hand: the
    // session fields are changed and the serial line is closed.
    DoorSession.ComPort = 0;
    DoorSession.RemoteActive = false;
    DoorSession.UserName = "Sysop";
    SerialClose();
    EXPECT_EQ(ExitCodeOf([] { IdleExpired(); }), 0);
    std::string row;
    for (int col = 1; col <= 32; ++col) row += static_cast<char>(ConsoleCharAt(1, col));
    EXPECT_EQ(row, "Apparently you've fallen asleep!");
    EXPECT_EQ(FakeSerialOutput(), "");
    EXPECT_NE(ReadWholeFile(kErrorLogPath).find("User : Sysop\r\nError: keyboard input timeout exceeded\r\n"),
              std::string::npos);
}

}  // namespace
