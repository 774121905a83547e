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

// The tests start with a caller on COM2 whose line is open. The two messages are set here because
// the forced ends take their text from the session record, and the tests compare it exactly.
class EndTest : public ScratchDirTest {
   protected:
    void SetUp() override {
        FakeReset();
        EnterEmptyDir();
        StartRemoteSession(2);
        DoorSession.AnsiEnabled = true;
        DoorSession.TimeUpMessage = "You're outta time for today!";
        DoorSession.IdleMessage = "Apparently you've fallen asleep!";
    }
    void TearDown() override {
        FakeReset();
        LeaveDir();
    }
};

TEST_F(EndTest, DoorEndSendsNothingAndLeavesTheScreen) {
    // A second code besides 0 shows that DoorEnd passes its argument on, where the forced ends
    // below give 0.
    for (int code : {0, 3}) {
        SCOPED_TRACE(code);
        SetUp();
        PrintText(0, "still here");
        EXPECT_EQ(ExitCodeOf([code] { DoorEnd(code); }), code);
        EXPECT_EQ(FakeSerialOutput(), "still here") << "nothing more is sent";
        EXPECT_EQ(ConsoleCharAt(1, 1), 's');
        // "still here" has 10 characters, so column 11 means that nothing, not even a line end,
        // followed it on the screen.
        EXPECT_EQ(ConsoleCursorColumn(), 11);
        EXPECT_TRUE(FakeDelays().empty());
        EXPECT_EQ(ReadWholeFile(kErrorLogPath), "");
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
        // The cursor rests right behind the message: 28 characters leave it in column 29 for the
        // time limit, 32 leave it in column 33 for inactivity.
        EXPECT_EQ(ConsoleCursorColumn(), static_cast<int>(c.message.size()) + 1);
        // One pause of two seconds, so that the caller can read the message before the line goes.
        EXPECT_EQ(FakeDelays(), std::vector<int32_t>{2});
        std::string log = ReadWholeFile(kErrorLogPath);
        // The leading line end ties the match to the start of the record's second line, after the
        // date and the stars.
        EXPECT_NE(log.find("\r\nUser : Jane Caller\r\nError: " + c.reason + "\r\n"), std::string::npos)
            << log;
    }
}

TEST_F(EndTest, ForcedEndOnADroppedLineIsACarrierLoss) {
    for (void (*end)() : {TimeExpired, IdleExpired}) {
        SetUp();
        // With the carrier gone the end changes its course: no message, no pause, and "no carrier"
        // logged in place of the reason the end was called for.
        FakeModemStatus(0x30);
        EXPECT_EQ(ExitCodeOf(end), 0);
        EXPECT_EQ(FakeSerialOutput(), "");
        EXPECT_TRUE(FakeDelays().empty()) << "no pause for a caller who is gone";
        std::string log = ReadWholeFile(kErrorLogPath);
        EXPECT_NE(log.find("Error: no carrier\r\n"), std::string::npos);
        EXPECT_EQ(log.find("time expired"), std::string::npos);
        EXPECT_EQ(log.find("timeout"), std::string::npos);
    }
}

TEST_F(EndTest, IdleEndInALocalSession) {
    // SetUp has opened a remote session, so it is turned into a local one by hand: no port, no
    // remote side, and the line closed.
    DoorSession.ComPort = 0;
    DoorSession.RemoteActive = false;
    DoorSession.UserName = "Sysop";
    SerialClose();
    EXPECT_EQ(ExitCodeOf([] { IdleExpired(); }), 0);
    std::string row;
    // The inactivity message has 32 characters, which is where the loop stops.
    for (int col = 1; col <= 32; ++col) row += static_cast<char>(ConsoleCharAt(1, col));
    EXPECT_EQ(row, "Apparently you've fallen asleep!");
    EXPECT_EQ(FakeSerialOutput(), "");
    EXPECT_NE(ReadWholeFile(kErrorLogPath).find("User : Sysop\r\nError: keyboard input timeout exceeded\r\n"),
              std::string::npos);
}

}  // namespace
