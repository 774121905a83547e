// Output to the caller and the operator's console, the carrier test and the
// discarding of typed-ahead input.
#include "door/output/output.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "door/end/errorlog.h"
#include "door/input/keys.h"
#include "door/output/ansi_build.h"
#include "door/output/ansi_local.h"
#include "door/session/session.h"
#include "platform/fake/fake_platform.h"
#include "platform/platform.h"
#include "tests/support/console_text.h"
#include "tests/support/files_text.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/session_fixture.h"

namespace {

class OutputTest : public ScratchDirTest {
   protected:
    void SetUp() override {
        EnterEmptyDir();
        FakeReset();
        DoorSession = DoorSessionRecord{};
        DoorSession.UserName = "Jane Caller";
    }
    void TearDown() override {
        FakeReset();
        LeaveDir();
    }
};

TEST_F(OutputTest, EachByteIsShownLocallyBeforeItGoesToTheCaller) {
    OpenRemoteLine(2);
    PrintText(0, "AB");
    const auto& writes = FakeSerialWrites();
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].bytes, "A");
    EXPECT_EQ(writes[0].consoleCol, 2);  // A already on the console
    EXPECT_EQ(writes[1].bytes, "B");
    EXPECT_EQ(writes[1].consoleCol, 3);
    EXPECT_EQ(ScreenText(1, 1, 2), "AB");
}

// With blocks, a block goes to the caller when the byte after it finds no
// room: that byte is on the operator's screen already, the rest of the text
// is not.
TEST_F(OutputTest, InBlocksTheScreenIsOneByteAheadOfEachBlock) {
    OpenRemoteLine(2);
    FakeSerialBlocks(4);
    PrintText(0, "ABCDEFGHIJ");
    const auto& writes = FakeSerialWrites();
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].bytes, "ABCD");
    EXPECT_EQ(writes[0].consoleCol, 6);  // E shown too
    EXPECT_EQ(writes[1].bytes, "EFGH");
    EXPECT_EQ(writes[1].consoleCol, 10);
    EXPECT_EQ(ScreenText(1, 1, 10), "ABCDEFGHIJ");
}

TEST_F(OutputTest, AnyNonZeroLineEndAppendsReturnAndLineFeed) {
    struct Case {
        int16_t lineEnd;
        std::string text, sent;
        int row, col;  // console cursor afterwards
    } cases[] = {
        {1, "", "\r\n", 2, 1}, {7, "x", "x\r\n", 2, 1}, {-1, "x", "x\r\n", 2, 1},
        {0, "x", "x", 1, 2},   {0, "", "", 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.lineEnd) + " '" + c.text + "'");
        for (bool remote : {true, false}) {
            SCOPED_TRACE(remote ? "remote" : "local");
            FakeReset();
            DoorSession.ComPort = 0;
            DoorSession.RemoteActive = false;
            if (remote) OpenRemoteLine(2);
            std::string text = c.text;
            PrintText(c.lineEnd, text);
            EXPECT_EQ(text, c.text);  // the caller's own text keeps no line end
            EXPECT_EQ(FakeSerialOutput(), remote ? c.sent : "");
            EXPECT_EQ(FakeSerialWrites().size(), remote ? c.sent.size() : 0u);
            EXPECT_EQ(ConsoleCursorRow(), c.row);
            EXPECT_EQ(ConsoleCursorColumn(), c.col);
        }
    }
}

TEST_F(OutputTest, LostCarrierEndsTheSessionBeforeAnythingIsShownOrSent) {
    for (const std::string& text : {std::string(), std::string("hello")}) {
        SCOPED_TRACE("'" + text + "'");
        FakeReset();
        std::filesystem::remove(kErrorLogPath);
        OpenRemoteLine(2);
        FakeModemStatus(0x30);  // DSR and CTS, no carrier
        EXPECT_EQ(ExitCodeOf([&] { PrintText(0, text); }), 0);
        EXPECT_EQ(FakeSerialOutput(), "");
        EXPECT_EQ(ConsoleCharAt(1, 1), ' ');
        std::string log = ReadWholeFile(kErrorLogPath);
        EXPECT_NE(log.find("User : Jane Caller\r\nError: no carrier\r\n"), std::string::npos) << log;
    }
}

TEST_F(OutputTest, RemoteOutputNeedsBothAPortAndAnOpenChannel) {
    FakeModemStatus(0x00);  // no carrier: it must not even be asked
    DoorSession.ComPort = 1;
    DoorSession.RemoteActive = false;
    EXPECT_EQ(ExitCodeOf([] { PrintText(-1, "local"); }), -1);
    EXPECT_EQ(ScreenText(1, 1, 5), "local");
    EXPECT_EQ(ExitCodeOf([] { SendToCaller(0, "x"); }), -1);
    EXPECT_EQ(FakeSerialWrites().size(), 0u);

    DoorSession.ComPort = 0;
    DoorSession.RemoteActive = true;
    EXPECT_EQ(ExitCodeOf([] { PrintText(0, "zero"); }), -1);
    EXPECT_EQ(ScreenText(2, 1, 4), "zero");
    EXPECT_FALSE(std::filesystem::exists(kErrorLogPath));
}

TEST_F(OutputTest, ColourSequenceReachesTheCallerUnchangedAndActsLocally) {
    OpenRemoteLine(2);
    DoorSession.AnsiEnabled = true;
    std::string text = AnsiColor(15, 0) + "Hi";
    ASSERT_EQ(text.size(), 12u);
    PrintText(0, text);
    EXPECT_EQ(FakeSerialOutput(), text);
    EXPECT_EQ(ScreenText(1, 1, 3), "Hi ");
    EXPECT_EQ(ConsoleAttrAt(1, 1), 0x0F);
    EXPECT_EQ(ConsoleAttribute(), 0x0F);
    EXPECT_EQ(ConsoleCursorColumn(), 3);
}

TEST_F(OutputTest, SendToCallerWritesOnceAndNeverShowsLocally) {
    OpenRemoteLine(2);
    SendToCaller(-1, "to the caller");
    ASSERT_EQ(FakeSerialWrites().size(), 1u);
    EXPECT_EQ(FakeSerialWrites()[0].bytes, "to the caller\r\n");
    EXPECT_EQ(ConsoleCursorColumn(), 1);
    EXPECT_EQ(ConsoleCharAt(1, 1), ' ');

    FakeModemStatus(0x30);
    EXPECT_EQ(ExitCodeOf([] { SendToCaller(0, "gone"); }), 0);
    EXPECT_EQ(FakeSerialOutput(), "to the caller\r\n");
}

TEST_F(OutputTest, SendToCallerInALocalSessionDoesNothing) {
    SendToCaller(1, "nobody");
    EXPECT_EQ(FakeSerialOutput(), "");
    EXPECT_EQ(ConsoleCharAt(1, 1), ' ');
    EXPECT_EQ(ConsoleCursorRow(), 1);
}

TEST_F(OutputTest, PrintLocalNeverTestsTheCarrierNorSends) {
    OpenRemoteLine(2);
    FakeModemStatus(0x00);
    EXPECT_EQ(ExitCodeOf([] { PrintLocal(1, "operator only"); }), -1);
    EXPECT_EQ(ScreenText(1, 1, 13), "operator only");
    EXPECT_EQ(ConsoleCursorRow(), 2);
    EXPECT_EQ(FakeSerialOutput(), "");
}

TEST_F(OutputTest, CarrierIsBitSevenOfTheModemStatus) {
    struct Case {
        uint8_t status;
        int16_t carrier;
    } cases[] = {{0xB0, -1}, {0x30, 0}, {0x80, -1}, {0x7F, 0}, {0xFF, -1}, {0x00, 0}};
    OpenRemoteLine(1);
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.status));
        FakeModemStatus(c.status);
        EXPECT_EQ(SerialCarrier(1), c.carrier);
        EXPECT_EQ(SerialCarrier(2), 0) << "only the open port has a carrier";
    }
}

TEST_F(OutputTest, DiscardInputDropsOnlyWhatWaitsNow) {
    OpenRemoteLine(2);
    DoorSession.LastKeySecs = 1234;
    FakeKey("a");
    FakeKey(std::string("\0\x3f", 2));
    FakeKey("b");
    FakeKey("later", FakeNowMs() + 500);
    FakeSerialIn("typed ahead");
    FakeSerialIn("after", FakeNowMs() + 500);
    DiscardInput();
    EXPECT_FALSE(KeyWaiting());
    EXPECT_EQ(SerialWaiting(), 0);
    EXPECT_EQ(DoorSession.LastKeySecs, 1234);
    FakeAdvanceMs(500);
    EXPECT_EQ(ReadKey(), "later");
    EXPECT_EQ(SerialRead(SerialWaiting()), "after");
}

TEST_F(OutputTest, DiscardInputInALocalSessionLeavesTheSerialLineAlone) {
    SerialOpen(kRemoteChannel, "COM1:2400,N,8,1,DT");  // open, but the session is local
    FakeKey("k");
    FakeSerialIn("noise");
    DiscardInput();
    EXPECT_FALSE(KeyWaiting());
    EXPECT_EQ(SerialWaiting(), 5);
}

}  // namespace

// A caller who stops reading holds the output for as long as the line is up,
// and loses nothing; the clock moves on meanwhile, but only a poll looks at
// the inactivity limit.
TEST_F(OutputTest, AReaderWhoPausesGetsEveryByteLater) {
    StartRemoteSession(1);
    StartSessionClock(43200, 10);
    DoorSession.IdleLimitSecs = 60;
    int64_t start = FakeNowMs();
    FakeSerialStall(start, start + 90000);
    PrintText(-1, "first");
    SendToCaller(0, "second");
    EXPECT_EQ(FakeSerialOutput(), "first\r\nsecond");
    EXPECT_EQ(FakeNowMs(), start + 90000);
    EXPECT_FALSE(std::filesystem::exists(kErrorLogPath));
}

// The caller's time runs out while the line takes nothing: the run ends as a
// time-up does, and the end does not wait on the line again.
TEST_F(OutputTest, TimeRunningOutDuringAStalledWriteEndsTheRun) {
    for (bool viaSendToCaller : {false, true}) {
        SCOPED_TRACE(viaSendToCaller ? "SendToCaller" : "PrintText");
        SetUp();
        StartRemoteSession(1);
        StartSessionClock(43200, 1);  // time is up once 60 seconds have gone
        DoorSession.TimeUpMessage = "You're outta time for today!";
        int64_t start = FakeNowMs();
        FakeSerialIn("x", start + 1000);  // typing does not make the line read
        FakeSerialStall(start + 10000, -1);
        PrintText(0, "ok ");
        EXPECT_EQ(ExitCodeOf([&] {
                      FakeAdvanceMs(10000);
                      if (viaSendToCaller)
                          SendToCaller(0, "bulletin");
                      else
                          PrintText(0, "bulletin");
                  }),
                  0);
        EXPECT_EQ(FakeSerialOutput(), "ok ");
        EXPECT_NE(ReadWholeFile(kErrorLogPath).find("Error: time expired\r\n"), std::string::npos);
        EXPECT_EQ(ReadWholeFile(kErrorLogPath).find("no carrier"), std::string::npos);
        EXPECT_EQ(DoorSession.MinutesLeft, 0);
        // Noticed within a second of the time running out, then the usual pause.
        EXPECT_GE(FakeNowMs(), start + 59500);
        EXPECT_LE(FakeNowMs(), start + 60500 + 2000);
        EXPECT_EQ(FakeDelays(), std::vector<int32_t>{2});
        EXPECT_NE(ScreenText(1, 1, 80).find("You're outta time for today!"), std::string::npos);
    }
}

// While the line takes nothing, the operator's keys are read as at a prompt:
// F5 (from the keyboard or an attached console, which queues its keys there)
// ends the session at once without a record; other keys wait, in order, for
// the next poll.
TEST_F(OutputTest, TheOperatorsKeysDuringAStalledWrite) {
    StartRemoteSession(1);
    StartSessionClock(43200, 10);
    int64_t start = FakeNowMs();
    FakeSerialStall(start, start + 30000);
    FakeKey("a", start + 1000);
    FakeKey(std::string("\0\x48", 2), start + 2000);  // cursor up
    PrintText(0, "abc");
    EXPECT_EQ(FakeNowMs(), start + 30000);
    EXPECT_EQ(FakeSerialOutput(), "abc");
    EXPECT_EQ(GetKeys(), std::string("a\0\x48", 3));

    int64_t stalled = FakeNowMs();
    FakeSerialStall(stalled, -1);
    FakeKey(std::string("\0\x3f", 2), stalled + 5000);
    EXPECT_EQ(ExitCodeOf([] { PrintText(0, "d"); }), 0);
    EXPECT_EQ(FakeNowMs(), stalled + 5000);
    EXPECT_FALSE(std::filesystem::exists(kErrorLogPath));
}

// With output in blocks, the caller's time running out while the line takes
// nothing drops what the line has not taken: the time-up text goes out next,
// and reaches a caller who reads again within the pause before the end.
TEST_F(OutputTest, TheTimeUpTextFollowsWhatTheLineTook) {
    struct Case {
        const char* name;
        int64_t readsAgainAfterMs;  // from the start of the stall; -1: never
        bool textArrives;
    };
    const Case cases[] = {{"reads again in the pause", 51000, true}, {"never reads again", -1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        StartRemoteSession(1);
        StartSessionClock(43200, 1);  // time is up once 60 seconds have gone
        DoorSession.TimeUpMessage = "You're outta time for today!";
        FakeSerialBlocks(32);  // holds the time-up text
        int64_t start = FakeNowMs();
        PrintText(0, "ok ");
        PlatformWait(0);  // "ok " goes out
        FakeSerialStall(start + 10000, c.readsAgainAfterMs < 0 ? -1 : start + 10000 + c.readsAgainAfterMs);
        FakeAdvanceMs(10000);
        EXPECT_EQ(ExitCodeOf([] { PrintText(0, std::string(100, 'b')); }), 0);
        std::string expected = "ok ";  // the block that found no room is dropped
        if (c.textArrives) expected += "You're outta time for today!";
        EXPECT_EQ(FakeSerialOutput(), expected);
        EXPECT_NE(ReadWholeFile(kErrorLogPath).find("Error: time expired\r\n"), std::string::npos);
        EXPECT_LE(FakeNowMs(), start + 60500 + 2000);
    }
}

// A hang-up while the line takes nothing ends the wait: the rest of the text
// is dropped and the next carrier test ends the session.
TEST_F(OutputTest, HangUpDuringAStalledWriteIsCarrierLoss) {
    StartRemoteSession(1);
    StartSessionClock(43200, 10);
    int64_t start = FakeNowMs();
    FakeSerialStall(start, -1);
    FakeModemStatus(0x30, start + 5000);
    PrintText(0, "abc");
    EXPECT_EQ(FakeNowMs(), start + 5000);
    EXPECT_EQ(FakeSerialOutput(), "");
    EXPECT_EQ(ExitCodeOf([] { PrintText(0, "d"); }), 0);
    EXPECT_NE(ReadWholeFile(kErrorLogPath).find("Error: no carrier\r\n"), std::string::npos);
}
