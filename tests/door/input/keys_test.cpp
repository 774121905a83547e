// The key poll on the scripted platform: what it returns, the F5 kick, the
// carrier, and the time and inactivity limits with the fake clock.
#include "door/input/keys.h"

#include <gtest/gtest.h>

#include <sstream>

#include "door/door.h"
#include "platform/fake/fake_platform.h"
#include "tests/support/files_text.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/session_fixture.h"

namespace {

// A special key arrives as a zero byte and a scan code. The length is passed explicitly because a
// plain string literal would end at the zero.
const std::string kF5("\0\x3f", 2);
const std::string kCursorUp("\0\x48", 2);
constexpr int32_t kNoon = 12 * 3600;

// The reason lines of every record in error.log, in order.
std::vector<std::string> LoggedReasons() {
    std::vector<std::string> reasons;
    std::istringstream in(ReadWholeFile(kErrorLogPath));
    std::string line;
    // Reading up to the line feed leaves the carriage return on the line, so 8 characters go: 7
    // for "Error: " and 1 for the return. "Error: no carrier\r" has 18 characters, and the 10 kept
    // are "no carrier".
    while (std::getline(in, line))
        if (line.rfind("Error: ", 0) == 0) reasons.push_back(line.substr(7, line.size() - 8));
    return reasons;
}

class KeysTest : public ScratchDirTest {
   protected:
    void SetUp() override {
        // The fake platform is reset before the session is started, since the session's line and
        // clock live on it.
        FakeReset();
        EnterEmptyDir();
        RemoteSession();
    }
    void TearDown() override {
        FakeReset();
        LeaveDir();
    }

    // A caller on COM1 with an hour left and no inactivity limit.
    static void RemoteSession() {
        StartRemoteSession(1);
        DoorSession.DoorName = "Test Door";
        DoorSession.AnsiEnabled = true;
        StartAt(kNoon, 60);
    }
    // Clock and session start are set to the same second, so no time has passed when a test begins
    // and the whole limit lies ahead.
    static void StartAt(int32_t secs, int16_t minutes) {
        FakeSetClock(secs);
        StartSessionClock(secs, minutes);
    }
    static void LocalSession() {
        DoorSession.ComPort = 0;
        DoorSession.RemoteActive = false;
    }
};

TEST_F(KeysTest, KeyTextIsLocalKeysThenCallerBytes) {
    struct Case {
        const char* name;
        std::vector<std::string> local;
        std::string remote;
        std::string expected;
    };
    const Case cases[] = {
        {"nothing waiting", {}, "", ""},
        {"cursor up", {kCursorUp}, "", kCursorUp},
        {"capital A", {"A"}, "", "A"},
        {"fast typing", {"a", "b", kCursorUp, "c"}, "", "ab" + kCursorUp + "c"},
        {"caller burst", {}, "hello\r", "hello\r"},
        {"both at once", {"x", "y"}, "12", "xy12"},
        {"caller's F5 bytes are plain bytes", {}, kF5, kF5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeReset();
        RemoteSession();
        for (const std::string& key : c.local) FakeKey(key);
        if (!c.remote.empty()) FakeSerialIn(c.remote);
        // Keyboard input comes before the caller's whichever was queued first: keys "x" and "y"
        // with bytes "12" give "xy12". F5's two bytes coming over the line are returned as
        // ordinary text and do not end the session.
        EXPECT_EQ(GetKeys(), c.expected);
        EXPECT_EQ(GetKeys(), "") << "a poll takes everything that waited";
    }
}

TEST_F(KeysTest, InputStampsActivityOutputDoesNot) {
    struct Case {
        const char* name;
        bool local;
        bool remote;
        bool stamped;
    };
    const Case cases[] = {
        {"nothing", false, false, false},
        {"local key", true, false, true},
        {"caller byte", false, true, true},
        {"both", true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeReset();
        RemoteSession();
        // Seven seconds pass first, so a fresh stamp (noon plus 7) can be told from the one set at
        // the start (noon).
        FakeAdvanceMs(7000);
        if (c.local) FakeKey("k");
        if (c.remote) FakeSerialIn("r");
        // Printed in every row, including the one without input, where the stamp must stay at noon
        // despite the output.
        PrintText(-1, "output is not activity");
        GetKeys();
        EXPECT_EQ(DoorSession.LastKeySecs, kNoon + (c.stamped ? 7 : 0));
    }
}

// All three polls are made with nothing waiting, the case in which a poll might be tempted to
// rest.
TEST_F(KeysTest, PollNeverWaits) {
    GetKeys();
    GetRemoteKeys();
    GetLocalKeys();
    EXPECT_EQ(FakeWaitCount(), 0);
}

TEST_F(KeysTest, F5OnTheKeyboardEndsTheSessionNormally) {
    // F5 counts wherever it stands among the waiting keys: alone, last, first or in the middle.
    const std::vector<std::vector<std::string>> cases = {
        {kF5},
        {"a", kF5},
        {kF5, "b"},
        {kCursorUp, kF5, kCursorUp},
    };
    for (const auto& keys : cases) {
        SCOPED_TRACE(testing::PrintToString(keys));
        FakeReset();
        RemoteSession();
        for (const std::string& key : keys) FakeKey(key);
        // The caller's bytes wait at the same time and must not keep the kick from working.
        FakeSerialIn("caller");
        EXPECT_EQ(ExitCodeOf([] { GetKeys(); }), 0);
        EXPECT_FALSE(FakeSerialIsOpen()) << "the line is closed (DTR kept up) on the way out";
        EXPECT_EQ(FakeSerialOutput(), "") << "a kick sends nothing";
    }
    // Checked after the loop because the rows reset the platform but not the folder, so this
    // covers the kicks of all four rows.
    EXPECT_EQ(ReadWholeFile(kErrorLogPath), "") << "a kick is an orderly end";
}

TEST_F(KeysTest, F5NeedsItsOwnKey) {
    // An extended key with scan code 0 followed by "?" holds the bytes 0, 63
    // without anyone having pressed F5.
    FakeKey(std::string("\0\0", 2));
    // Joined, the two keys read 0, 0, 0x3f, which contains the bytes of F5 from the second place
    // on. A search through the joined text would end the session here, so F5 has to be recognised
    // key by key.
    FakeKey("?");
    EXPECT_EQ(GetKeys(), std::string("\0\0?", 3));
}

TEST_F(KeysTest, LostCarrierEndsThePollWithOneRecord) {
    // Bytes that arrived before the line dropped do not hold up the end: the poll exits and does
    // not return them.
    FakeSerialIn("late bytes");
    FakeModemStatus(0x30);
    EXPECT_EQ(ExitCodeOf([] { GetKeys(); }), 0);
    EXPECT_EQ(LoggedReasons(), std::vector<std::string>{"no carrier"});
    EXPECT_NE(ReadWholeFile(kErrorLogPath).find("User : Jane Caller\r\n"), std::string::npos);
}

TEST_F(KeysTest, WithoutAnOpenLineTheSerialPortIsLeftAlone) {
    struct Case {
        const char* name;
        int16_t comPort;
        bool remoteActive;
    };
    const Case cases[] = {
        {"local session", 0, false},
        {"port known but not opened", 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeReset();
        RemoteSession();
        DoorSession.ComPort = c.comPort;
        // Both rows have the remote side off. The second shows that a port number alone does not
        // make the poll touch the line.
        DoorSession.RemoteActive = c.remoteActive;
        FakeModemStatus(0x00);  // would be a lost carrier if it were tested
        FakeSerialIn("unread");
        FakeKey("L");
        EXPECT_EQ(GetKeys(), "L");
        EXPECT_EQ(GetRemoteKeys(), "");
        EXPECT_EQ(GetLocalKeys(), "");
        // "unread" has six bytes and all six are still in the queue after three polls.
        EXPECT_EQ(SerialWaiting(), 6) << "the caller's bytes stay where they are";
    }
}

TEST_F(KeysTest, NarrowPollsReadOneSideOnly) {
    // F5 waits on the keyboard while the caller's side is polled. The session must go on, and
    // KeyWaiting below shows that the key was left in its queue.
    FakeKey(kF5);
    FakeSerialIn("abc");
    FakeAdvanceMs(3000);
    EXPECT_EQ(GetRemoteKeys(), "abc") << "F5 is not looked at";
    EXPECT_EQ(DoorSession.LastKeySecs, kNoon + 3);
    EXPECT_TRUE(KeyWaiting());

    FakeModemStatus(0x30);
    // The poll of the caller's side does test the carrier, unlike the keyboard poll tried next.
    EXPECT_EQ(ExitCodeOf([] { GetRemoteKeys(); }), 0);
    EXPECT_EQ(LoggedReasons(), std::vector<std::string>{"no carrier"});

    // Clears the waiting F5 and the dropped line. The folder stays, so error.log keeps its one "no
    // carrier" record, and the last check of this test still expects exactly that one.
    FakeReset();
    RemoteSession();
    FakeModemStatus(0x30);  // the keyboard-only poll never tests the carrier
    FakeSerialIn("xyz");
    FakeKey("q");
    FakeAdvanceMs(4000);
    EXPECT_EQ(GetLocalKeys(), "q");
    EXPECT_EQ(DoorSession.LastKeySecs, kNoon + 4);
    FakeKey(kF5);
    EXPECT_EQ(ExitCodeOf([] { GetLocalKeys(); }), 0);
    EXPECT_EQ(LoggedReasons(), std::vector<std::string>{"no carrier"}) << "no record for the kick";
}

// How CheckTime treats the clock: the minutes shown and when time runs out.
TEST_F(KeysTest, MinutesLeftFollowTheClockDownOnly) {
    struct Case {
        const char* name;
        int32_t start;
        int32_t now;
        // The minutes left are the limit less the seconds gone, divided by 60 with the fraction
        // dropped, and time is up at 0 or below. With 1799 and 1739 seconds gone, 60 remain and
        // show as 1; one second later 59 remain, which is 0 and the end.
        int32_t limitSecs;
        int16_t minutesBefore;
        int16_t minutesAfter;
        bool timeUp;
    };
    // Past midnight a day is added: 400 + 86400 - 86000 is 800 seconds gone, 999 remain, 16
    // minutes. A count may go down but not up: with 10 seconds gone the sum gives 29, yet the 5
    // already shown stays. A result too low for 16 bits stops at -32768.
    const Case cases[] = {
        {"no time gone", kNoon, kNoon, 1799, 29, 29, false},
        {"a minute gone", kNoon, kNoon + 60, 1799, 29, 28, false},
        {"past midnight", 86000, 400, 1799, 29, 16, false},  // 800 seconds
        {"sixty seconds left", kNoon, kNoon + 1739, 1799, 29, 1, false},
        {"fifty-nine seconds left", kNoon, kNoon + 1740, 1799, 29, 0, true},
        {"thirty seconds over", kNoon, kNoon + 1829, 1799, 29, 0, true},
        {"clock set back keeps the lower count", kNoon, kNoon + 10, 1799, 5, 5, false},
        {"no time at start-up", kNoon, kNoon, -1, -1, -1, true},
        {"limit far in the past", kNoon, kNoon, -2000000000, 10, -32768, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeReset();
        RemoteSession();
        DoorSession.StartSecs = DoorSession.LastKeySecs = c.start;
        DoorSession.TimeLimitSecs = c.limitSecs;
        DoorSession.MinutesLeft = c.minutesBefore;
        DoorSession.TimeUpMessage = "time's up";
        FakeSetClock(c.now);
        // ExitCodeOf gives -1 when the function returns without ending the program, which is how a
        // row with time left is recognised.
        int code = ExitCodeOf([] { CheckTime(); });
        EXPECT_EQ(DoorSession.MinutesLeft, c.minutesAfter);
        EXPECT_EQ(code, c.timeUp ? 0 : -1);
        EXPECT_EQ(FakeSerialOutput(), c.timeUp ? "time's up" : "");
    }
}

TEST_F(KeysTest, LoweredMinutesAreShownBeforeTimeRunsOut) {
    ClearScreen();
    // A limit of 119 seconds less the 60 that pass leaves 59, so the count drops from 1 to 0 in
    // the very check that ends the session. The 0 must reach the status row before the end is
    // taken.
    DoorSession.TimeLimitSecs = 59 + 60;
    DoorSession.MinutesLeft = 1;
    FakeAdvanceMs(60000);
    EXPECT_EQ(ExitCodeOf([] { CheckTime(); }), 0);
    std::string minutes;
    // Columns 74 to 79 of row 25 are where the status row shows the minutes. The blanks after the
    // 0 show that no digit of an earlier count is left.
    for (int col = 74; col <= 79; ++col) minutes += static_cast<char>(ConsoleCharAt(25, col));
    EXPECT_EQ(minutes, " 0    ");
    EXPECT_EQ(LoggedReasons(), std::vector<std::string>{"time expired"});
}

TEST_F(KeysTest, InactivityLimit) {
    struct Case {
        const char* name;
        int16_t limit;
        int32_t lastKey;
        int32_t now;
        bool idleEnd;
    };
    // Reaching the limit is enough, it need not be passed. Across midnight, 100 + 86400 - 86300 is
    // 200 seconds, which ends a session with a limit of 200 but not one with 201.
    const Case cases[] = {
        {"exactly the limit", 300, kNoon, kNoon + 300, true},
        {"a second short", 300, kNoon, kNoon + 299, false},
        {"no limit", 0, kNoon, kNoon + 3000, false},
        {"across midnight", 200, 86300, 100, true},
        {"across midnight, short", 201, 86300, 100, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeReset();
        RemoteSession();
        // The start moves with the last key. Left at noon, a clock of 100 would read as 43300
        // seconds gone, and the hour would run out before inactivity was looked at.
        DoorSession.StartSecs = c.lastKey;
        DoorSession.LastKeySecs = c.lastKey;
        DoorSession.IdleLimitSecs = c.limit;
        DoorSession.IdleMessage = "asleep?";
        FakeSetClock(c.now);
        EXPECT_EQ(ExitCodeOf([] { CheckTime(); }), c.idleEnd ? 0 : -1);
        EXPECT_EQ(FakeSerialOutput(), c.idleEnd ? "asleep?" : "");
    }
    // The log is kept from row to row, so the two rows that end for inactivity leave two records
    // and the other three none.
    EXPECT_EQ(LoggedReasons(), (std::vector<std::string>{"keyboard input timeout exceeded",
                                                         "keyboard input timeout exceeded"}));
}

TEST_F(KeysTest, TimeIsTestedBeforeInactivity) {
    DoorSession.IdleLimitSecs = 60;
    DoorSession.TimeLimitSecs = 59;
    DoorSession.MinutesLeft = 0;
    // Ten minutes pass both limits at once, 59 seconds of session time and 60 of inactivity. The
    // single record shows which one was tested first.
    FakeAdvanceMs(600000);
    EXPECT_EQ(ExitCodeOf([] { CheckTime(); }), 0);
    EXPECT_EQ(LoggedReasons(), std::vector<std::string>{"time expired"});
}

TEST_F(KeysTest, AwaitKeysRestsUntilInputArrives) {
    // The bytes are due 90.5 seconds from now, between two whole seconds and after one minute
    // change.
    FakeSerialIn("hi", FakeNowMs() + 90500);
    DoorSession.MinutesLeft = 2;
    // Two full minutes and 59 seconds, 179 in all. When the bytes arrive the clock reads 91
    // seconds, 88 remain, and the count is 1.
    DoorSession.TimeLimitSecs = 2 * 60 + 59;
    EXPECT_EQ(AwaitKeys(), "hi");
    EXPECT_EQ(FakeNowMs(), kNoon * 1000LL + 90500) << "the byte is taken the moment it arrives";
    EXPECT_EQ(DoorSession.MinutesLeft, 1) << "the minutes went on counting while the door waited";
    EXPECT_EQ(DoorSession.LastKeySecs, kNoon + 91);  // the fake clock rounds to the second
    // The clock reads a second from half a second before it: the minute
    // drops as the 60th second after the start begins.
    EXPECT_EQ(FakeWakeMs(), (std::vector<int64_t>{kNoon * 1000LL + 59500, kNoon * 1000LL + 90500}))
        << "one rest until the minute drops, one until the byte arrives";
}

// With nothing typed, the door rests from one moment its time check changes
// something to the next: each minute of the time left (shown on the status
// row) and the inactivity limit, each on its second, and no wake-up between.
TEST_F(KeysTest, AwaitKeysRestsUntilTheNextCheckThatChangesSomething) {
    struct Case {
        const char* name;
        int32_t startMs;  // into the start second, which the clock rounds to
        int16_t minutes;
        int16_t idleLimit;
        // The wake-ups count from noon and not from the moment of the start, so the first three
        // rows expect the same ones although they start at different points within the second.
        std::vector<int64_t> wakesAfterNoonMs;
        int16_t minutesLeft;  // at the end
        const char* reason;
    };
    // With three minutes the count drops at 60, 120 and 180 seconds, and the last drop is the end.
    // An inactivity limit of 100 adds a wake-up at 99.5 seconds; one of 120 falls on a minute
    // change and must not cause a second wake-up there.
    const Case cases[] = {
        {"time runs out", 0, 3, 0, {59500, 119500, 179500}, 0, "time expired"},
        {"start late in its second", 480, 3, 0, {59500, 119500, 179500}, 0, "time expired"},
        {"start early in its second", -499, 3, 0, {59500, 119500, 179500}, 0, "time expired"},
        {"inactivity between minutes", 0, 3, 100, {59500, 99500}, 2, "keyboard input timeout exceeded"},
        {"inactivity on a minute", 0, 30, 120, {59500, 119500}, 28, "keyboard input timeout exceeded"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeReset();
        RemoteSession();
        // Removes the record of the row before, since each row expects exactly one reason in the
        // log.
        unlink(kErrorLogPath);
        FakeSetClock(kNoon);
        FakeAdvanceMs(c.startMs);
        StartSessionClock(SessionClockSecs(), c.minutes);
        DoorSession.IdleLimitSecs = c.idleLimit;
        // Offsets from -499 to 480 milliseconds still round to noon. Were the start second another
        // one, the expected wake-ups would all be shifted.
        ASSERT_EQ(DoorSession.StartSecs, kNoon);

        EXPECT_EQ(ExitCodeOf([] { AwaitKeys(); }), 0);
        EXPECT_EQ(DoorSession.MinutesLeft, c.minutesLeft);
        std::vector<int64_t> expected;
        for (int64_t ms : c.wakesAfterNoonMs) expected.push_back(kNoon * 1000LL + ms);
        EXPECT_EQ(FakeWakeMs(), expected);
        EXPECT_EQ(LoggedReasons(), std::vector<std::string>{c.reason});
    }
}

TEST_F(KeysTest, AwaitKeysEndsOnTheSecondTheLimitIsReached) {
    struct Case {
        const char* name;
        int16_t minutes;
        int16_t idleLimit;
        int32_t startedSecsAgo;  // so that the limit falls between round numbers
        int32_t endAfterSecs;
        const char* reason;
    };
    const Case cases[] = {
        {"time", 1, 0, 7, 60, "time expired"},
        {"inactivity", 30, 299, 0, 299, "keyboard input timeout exceeded"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeReset();
        RemoteSession();
        unlink(kErrorLogPath);
        StartAt(kNoon, c.minutes);
        // Moving the start back 7 seconds leaves 53 of the one minute, so an end that counted from
        // the beginning of the wait would come too late. The last key moves along to keep both
        // counts alike.
        DoorSession.StartSecs = DoorSession.LastKeySecs = kNoon - c.startedSecsAgo;
        DoorSession.IdleLimitSecs = c.idleLimit;
        EXPECT_EQ(ExitCodeOf([] { AwaitKeys(); }), 0);
        // The end's own two-second pause comes after the limit was seen.
        EXPECT_EQ(SessionClockSecs() - DoorSession.StartSecs - 2, c.endAfterSecs);
        EXPECT_EQ(LoggedReasons(), std::vector<std::string>{c.reason});
    }
}

TEST_F(KeysTest, AwaitKeysSeesAHangUpAtOnce) {
    // The line drops a quarter second after a whole second, well before the first minute change,
    // so it has to be the hang-up itself that ends the rest.
    FakeModemStatus(0x30, FakeNowMs() + 2250);
    EXPECT_EQ(ExitCodeOf([] { AwaitKeys(); }), 0);
    EXPECT_EQ(FakeNowMs(), kNoon * 1000LL + 2250);
    EXPECT_EQ(LoggedReasons(), std::vector<std::string>{"no carrier"});
}

}  // namespace
