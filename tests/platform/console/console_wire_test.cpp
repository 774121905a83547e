// The console's messages on the scripted platform: frames that rebuild the
// door's screen, what a reader refuses and what it skips, hellos and keys,
// and the description a listing gets, which the session's status line hands
// over.
#include "platform/console/console_wire.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "door/output/status.h"
#include "door/session/session.h"
#include "platform/fake/fake_platform.h"
#include "platform/platform.h"
#include "platform/screen/console_model.h"

namespace {

// What a reader made of a stream of bytes.
struct Read {
    ConsoleModelRecord model{};
    ConsoleWireDecoder decoder;
    std::vector<ConsoleWireAction> actions;
    std::vector<std::string> keys;
    std::vector<ConsoleHello> hellos;
    std::vector<ConsoleDoorInfo> infos;
    bool error = false;
    void Feed(const std::string& bytes) {
        for (char c : bytes) {
            ConsoleWireAction action = ConsoleWireStep(decoder, static_cast<uint8_t>(c));
            if (action == ConsoleWireAction::None) continue;
            actions.push_back(action);
            if (action == ConsoleWireAction::Error) error = true;
            if (action == ConsoleWireAction::Key) keys.push_back(ConsoleWireKeyOf(decoder));
            if (action == ConsoleWireAction::Hello) hellos.push_back(ConsoleWireHelloOf(decoder));
            if (action == ConsoleWireAction::Info) {
                ConsoleDoorInfo info;
                if (ConsoleParseInfo(decoder, info)) infos.push_back(info);
            }
            ConsoleWireApply(decoder, action, model);
        }
    }
    bool Shows(const ConsoleModelRecord& door) const {
        return std::memcmp(model.cells, door.cells, sizeof door.cells) == 0 &&
               model.draw.row == door.draw.row && model.draw.col == door.draw.col &&
               model.draw.cursorVisible == door.draw.cursorVisible;
    }
};

std::string Row(int row, const std::string& extra = "") {
    std::string payload(1, static_cast<char>(row));
    payload += std::string(2 * kConsoleCols, 'x') + extra;
    return ConsoleWireMessage(kConsoleWireRow, payload);
}

TEST(ConsoleWireTest, FramesCarryOnlyWhatChangedAndRebuildTheScreen) {
    ConsoleReset();
    ConsoleWrite("Hello, \x01 caller");
    ConsoleSetColor(14, 1);
    ConsoleLocate(24, 1);
    ConsoleWrite("status");
    ConsoleModelRecord shown{};
    Read viewer;
    viewer.Feed(ConsoleWireFrame(ConsoleModel, shown, true));
    EXPECT_TRUE(viewer.Shows(ConsoleModel));
    EXPECT_FALSE(viewer.error);
    EXPECT_EQ(viewer.actions.back(), ConsoleWireAction::Frame);

    EXPECT_EQ(ConsoleWireFrame(ConsoleModel, shown, false), "") << "nothing changed, nothing sent";
    ConsoleLocate(3, 5);
    ConsoleWrite("x");
    std::string frame = ConsoleWireFrame(ConsoleModel, shown, false);
    EXPECT_EQ(frame.size(), (3 + kConsoleWireRowBytes) + (3 + 3) + 3)
        << "one row, the cursor, the frame mark";
    // Fed a byte at a time, as a socket may cut it anywhere.
    for (char c : frame) viewer.Feed(std::string(1, c));
    EXPECT_TRUE(viewer.Shows(ConsoleModel));
}

// What a reader of either side does with each message: the known ones are
// taken, unknown ones and the unknown end of a longer payload are skipped
// (a newer release may send them), and those that cannot be right are
// refused.
TEST(ConsoleWireTest, UnknownMessagesAreSkippedAndImpossibleOnesRefused) {
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<ConsoleWireAction> actions;
    } cases[] = {
        {"unknown type, then a row",
         ConsoleWireMessage('Z', std::string(300, '\xff')) + Row(2),
         {ConsoleWireAction::Row}},
        {"unknown type longer than any payload kept",
         ConsoleWireMessage('z', std::string(5000, 'R')) + Row(0),
         {ConsoleWireAction::Row}},
        {"a row with more than a row",
         Row(24, "newer fields") + ConsoleWireMessage(kConsoleWireFrame, ""),
         {ConsoleWireAction::Row, ConsoleWireAction::Frame}},
        {"row 25", Row(25), {ConsoleWireAction::Error}},
        {"row cut short", ConsoleWireMessage(kConsoleWireRow, "\x01xx"), {ConsoleWireAction::Error}},
        {"cursor row 0",
         ConsoleWireMessage(kConsoleWireCursor, std::string("\x00\x01\x01", 3)),
         {ConsoleWireAction::Error}},
        {"cursor column 81",
         ConsoleWireMessage(kConsoleWireCursor, "\x01\x51\x01"),
         {ConsoleWireAction::Error}},
        {"cursor shown 2",
         ConsoleWireMessage(kConsoleWireCursor, "\x01\x01\x02"),
         {ConsoleWireAction::Error}},
        {"hello without the magic",
         ConsoleWireMessage(kConsoleWireHello, "XXXX\x00\x02"),
         {ConsoleWireAction::Error}},
        {"description too long",
         ConsoleWireMessage(kConsoleWireInfo, std::string(2000, '\x01')),
         {ConsoleWireAction::Error}},
        {"empty key", ConsoleWireMessage(kConsoleWireKey, ""), {ConsoleWireAction::Error}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Read reader;
        reader.Feed(c.bytes);
        EXPECT_EQ(reader.actions, c.actions);
    }
}

TEST(ConsoleWireTest, HellosAndKeysSayWhatWasSent) {
    Read door;
    door.Feed(ConsoleWireHelloMessage(kConsoleHelloAttach) + ConsoleWireKeyMessage("y") +
              ConsoleWireKeyMessage(std::string("\0?", 2)) + ConsoleWireKeyMessage(std::string(1, '\0')) +
              ConsoleWireKeyMessage("ab"));
    ASSERT_EQ(door.hellos.size(), 1u);
    EXPECT_EQ(door.hellos[0].version, kConsoleWireVersion);
    EXPECT_EQ(door.hellos[0].want, kConsoleHelloAttach);
    // A lone 0 is half an extended key, two ordinary bytes are two keys:
    // neither is one key, and neither reaches the door's keyboard.
    EXPECT_EQ(door.keys, (std::vector<std::string>{"y", std::string("\0?", 2), "", ""}));

    Read viewer;
    std::string hello = ConsoleWireHelloMessage();
    hello[3 + kConsoleWireMagicBytes + 1] = 7;  // a door of another version
    viewer.Feed(hello);
    ASSERT_EQ(viewer.hellos.size(), 1u);
    EXPECT_EQ(viewer.hellos[0].version, 7);
    EXPECT_EQ(viewer.hellos[0].want, 0);
}

// The listing's description is what the session says, as the status line
// hands it over: the caller as typed (a tab and all), the door, the node,
// the minutes as they drop and the time the session began.
TEST(ConsoleWireTest, TheDescriptionIsTheSessionsAsTheStatusLineHandsItOver) {
    FakeReset();
    FakeSetClock(14 * 3600 + 7 * 60 + 33);
    DoorSession = DoorSessionRecord{};
    DoorSession.UserName = "Jane\tCaller";
    DoorSession.DoorName = "A door whose name is longer than its thirty-three columns";
    DoorSession.NodeText = "3";
    DoorSession.ConnectText = "(38400)";
    DoorSession.MinutesLeft = 45;
    DoorSession.StartSecs = 9 * 3600 + 5 * 60 + 59;
    DrawStatusLine();
    Read viewer;
    viewer.Feed(ConsoleInfoMessage(4242));
    ASSERT_EQ(viewer.infos.size(), 1u);
    ConsoleDoorInfo info = viewer.infos[0];
    EXPECT_EQ(info.pid, 4242);
    EXPECT_EQ(info.caller, "Jane\tCaller");
    EXPECT_EQ(info.door, DoorSession.DoorName) << "not cut to the status row's width";
    EXPECT_EQ(info.node, "3");
    EXPECT_EQ(info.connect, "(38400)");
    EXPECT_EQ(info.minutesLeft, "45");
    EXPECT_EQ(info.timeIn, "09:05");

    DoorSession.MinutesLeft = -1;
    DrawStatusLine();
    viewer.Feed(ConsoleInfoMessage(4242));
    ASSERT_EQ(viewer.infos.size(), 2u);
    EXPECT_EQ(viewer.infos[1].minutesLeft, "-1");
    EXPECT_FALSE(viewer.error);
}

TEST(ConsoleWireTest, ADescriptionWithFieldsRunningPastItsEndIsRefused) {
    std::string payload =
        "\x04"
        "4242"
        "\x01"
        "3"
        "\x50"
        "short";
    Read viewer;
    viewer.Feed(ConsoleWireMessage(kConsoleWireInfo, payload));
    EXPECT_TRUE(viewer.infos.empty());
    Read other;
    other.Feed(ConsoleWireMessage(kConsoleWireInfo, std::string("\x03"
                                                                "4x2") +
                                                        std::string(6, '\0')));
    EXPECT_TRUE(other.infos.empty()) << "a process id that is not a number";
}

// Each text may be 255 bytes, four of them more than a reader takes: the
// door cuts them so that its description still reads back, keeping texts
// whole while they fit together.
TEST(ConsoleWireTest, ADescriptionOfLongTextsStaysWithinWhatAReaderTakes) {
    const std::string l(300, 'L');
    const std::string m(255, 'M');
    struct Case {
        std::string node, connect, caller, door;
        bool whole;
    } cases[] = {
        {"3", "(38400)", "Jane Caller", "Bulletin", true},
        {"3", m, m, m, true},
        {m, m, m, m, false},
        {l, l, l, "Bulletin", true},
        {l + "   ", l, "Jane Caller", l, true},
    };
    for (const Case& c : cases) {
        FakeReset();
        ConsoleDescribeSession({c.node, c.connect, c.caller, c.door, 45, 9 * 3600});
        std::string message = ConsoleInfoMessage(4242);
        EXPECT_LE(message.size(), kConsoleWireHeaderBytes + kConsoleWireInfoMaxBytes);
        Read viewer;
        viewer.Feed(message);
        EXPECT_FALSE(viewer.error);
        ASSERT_EQ(viewer.infos.size(), 1u) << c.caller.size() << " " << c.door.size();
        const ConsoleDoorInfo& info = viewer.infos[0];
        EXPECT_EQ(info.minutesLeft, "45");
        EXPECT_EQ(info.timeIn, "09:00");
        const std::string sent[] = {c.node, c.connect, c.caller, c.door};
        const std::string got[] = {info.node, info.connect, info.caller, info.door};
        bool whole = true;
        for (int i = 0; i < 4; ++i) {
            std::string expected = sent[i].substr(0, 255);
            EXPECT_FALSE(got[i].empty());
            EXPECT_EQ(expected.compare(0, got[i].size(), got[i]), 0) << "field " << i << " is a start of it";
            // A text short enough is never the one cut.
            if (expected.size() <= 20) {
                EXPECT_EQ(got[i], expected);
            }
            whole = whole && got[i] == expected;
        }
        EXPECT_EQ(whole, c.whole);
    }
}

}  // namespace
