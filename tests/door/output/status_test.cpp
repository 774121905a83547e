// The operator's two status rows: their layout, what is fixed at the first
// drawing, and that the door's screen is left as it was.
#include "door/output/status.h"

#include <gtest/gtest.h>

#include <string>

#include "door/output/ansi_local.h"
#include "door/output/output.h"
#include "door/session/session.h"
#include "platform/fake/fake_platform.h"
#include "platform/platform.h"
#include "platform/screen/console_model.h"
#include "tests/support/console_text.h"
#include "tests/support/files_text.h"

namespace {

const std::string E = "\x1b";

class StatusTest : public ::testing::Test {
   protected:
    void SetUp() override {
        FakeReset();
        // The clock stands at 14:07:33, or 50853 seconds after midnight; the rows show 14:07, so
        // the seconds are dropped and not rounded.
        FakeSetClock(14 * 3600 + 7 * 60 + 33);
        // A fresh record also empties StatusNameCache, so each test's first DrawStatusLine lays
        // out both rows in full instead of only redrawing the minutes.
        DoorSession = DoorSessionRecord{};
        DoorSession.DoorName = "Bulletin Board Door";
        DoorSession.UserName = "Sysop";
        DoorSession.CallerLocation = "local system";
        DoorSession.NodeText = "0";
        DoorSession.ConnectText = "(LOCAL)";
        DoorSession.MinutesLeft = 9999;
        // Foreground 15 on background 1 gives the attribute 1 * 16 + 15 = 0x1F that the tests look
        // for in the status cells.
        DoorSession.StatusFg = 15;
        DoorSession.StatusBg = 1;
        DoorSession.TextFg = 7;
        DoorSession.TextBg = 0;
        DoorSession.AnsiEnabled = true;
    }
};

// Trailing blanks go first, then the text is cut or filled with blanks on the right: "abcd   " at
// width 4 gives "abcd", and an empty text gives a field of blanks.
TEST_F(StatusTest, PadFieldFitsATextToItsWidth) {
    struct Case {
        std::string text;
        int width;
        std::string want;
    } cases[] = {
        {"Sysop", 7, "Sysop  "},
        {"Sysop   ", 6, "Sysop "},  // trailing blanks do not count
        {"  lead", 8, "  lead  "},  // leading blanks stay
        {"abcdefghij", 4, "abcd"},
        {"abcd   ", 4, "abcd"},
        {"", 3, "   "},
        {"     ", 2, "  "},
        {"x", 1, "x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("'" + c.text + "' to " + std::to_string(c.width));
        EXPECT_EQ(PadField(c.text, c.width), c.want);
    }
}

TEST_F(StatusTest, FirstDrawingLaysOutBothRowsInTheStatusColours) {
    ConsoleWrite("MARK");
    DrawStatusLine();
    // The widths must add up to 80: a blank, 27 for the name, 2 blanks, 33 for the door, then 17
    // for the label, time and last blank.
    EXPECT_EQ(ScreenText(24, 1, 80),
              " Sysop" + Blanks(22) + "  Bulletin Board Door" + Blanks(14) + "  Time In: 14:07 ");
    // Row 25 adds up the same way: 1 + 27 for the location, 2 + 15 for node and connection, 28 of
    // fixed text, 6 for the minutes and a last blank.
    EXPECT_EQ(ScreenText(25, 1, 80), " local system" + Blanks(15) + "  [0] (LOCAL)" + Blanks(4) +
                                         " F5 to kick    Minutes Left: 9999  ");
    for (int row = 24; row <= 25; ++row)
        for (int col = 1; col <= 80; ++col) ASSERT_EQ(ConsoleAttrAt(row, col), 0x1F) << row << "," << col;
    // Writing the last cell of row 25 scrolled nothing.
    EXPECT_EQ(ScreenText(1, 1, 4), "MARK");
    // The window must end at row 23 after a drawing, or the door's next scroll would carry the
    // status rows along.
    EXPECT_EQ(ConsoleWindow().bottom, 23);
    EXPECT_EQ(ConsoleWindow().top, 1);
    EXPECT_EQ(ConsoleWindow().left, 1);
    EXPECT_EQ(ConsoleWindow().right, 80);
}

// Six columns hold the longest int16_t text, "-32768". Other values are filled with blanks on the
// right, so a shorter number wipes the digits of a longer one before it.
TEST_F(StatusTest, MinutesTextHasASignPlaceAndSixColumns) {
    struct Case {
        int16_t minutes;
        std::string text;
    } cases[] = {
        {9999, " 9999 "}, {45, " 45   "},     {0, " 0    "},
        {-1, "-1    "},   {-32768, "-32768"}, {32767, " 32767"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.minutes);
        DoorSession.MinutesLeft = c.minutes;
        // Only the first case is a full layout; the later ones go through the redraw, so both ways
        // of drawing must agree on the minutes' format.
        DrawStatusLine();
        EXPECT_EQ(ScreenText(25, 74, 7), c.text + " ");
        EXPECT_EQ(ScreenText(25, 46, 28), " F5 to kick    Minutes Left:");
    }
}

TEST_F(StatusTest, RedrawChangesOnlyTheMinutes) {
    DrawStatusLine();
    std::string row24 = ScreenText(24, 1, 80);
    std::string row25 = ScreenText(25, 1, 80);
    DoorSession.UserName = "Someone Else";
    DoorSession.DoorName = "Another Door";
    DoorSession.CallerLocation = "elsewhere";
    DoorSession.NodeText = "9";
    DoorSession.ConnectText = "(14400E)";
    DoorSession.MinutesLeft = 45;
    // Three hours on, a time read afresh would show 17:07; row 24 must keep the 14:07 of the first
    // drawing.
    FakeAdvanceMs(3 * 3600 * 1000);
    DrawStatusLine();
    EXPECT_EQ(ScreenText(24, 1, 80), row24);
    // Columns 1 to 73 end with "Minutes Left:"; the minutes field starts at column 74.
    EXPECT_EQ(ScreenText(25, 1, 73), row25.substr(0, 73));
    EXPECT_EQ(ScreenText(25, 74, 7), " 45    ");
}

// What the operator's screen is sent follows the rows the console marks as
// changed: a drop of the minutes leaves row 24 as drawn and marks row 25,
// and a drawing that changes nothing marks no row at all.
TEST_F(StatusTest, ARedrawMarksOnlyTheRowsWhoseCellsChanged) {
    DrawStatusLine();
    struct Case {
        const char* name;
        int16_t minutes;
        bool row25;
    };
    // The order matters, as each case starts from the screen the one before left: the second 9998
    // changes no cell only because the first already drew it.
    const Case cases[] = {{"minutes drop", 9998, true}, {"nothing new", 9998, false}, {"to 45", 45, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConsoleMarkDrawn();
        DoorSession.MinutesLeft = c.minutes;
        DrawStatusLine();
        // rowDirty counts from 0, so index 24 is row 25.
        for (int row = 1; row <= 24; ++row) EXPECT_FALSE(ConsoleModel.rowDirty[row - 1]) << "row " << row;
        EXPECT_EQ(ConsoleModel.rowDirty[24], c.row25);
    }
}

// Node and connection share 15 columns: "[123] (115200E)" fills them exactly, while "[1234]
// (115200E)" is 16 long and loses its closing bracket.
TEST_F(StatusTest, FieldsAreCutOrPaddedToTheirColumns) {
    struct Case {
        std::string name, door, location, node, connect;
        std::string wantName, wantDoor, wantLoc, wantNode;
    } cases[] = {
        {"A Name Much Longer Than The Field", "D", "L   ", "3", "(2400)", "A Name Much Longer Than The",
         "D" + Blanks(32), "L" + Blanks(26), "[3] (2400)     "},
        {"Jo  ", std::string(40, 'd'), std::string(30, 'l'), "12", "(115200E)", "Jo" + Blanks(25),
         std::string(33, 'd'), std::string(27, 'l'), "[12] (115200E) "},
        {"", "", "", "123", "(115200E)", Blanks(27), Blanks(33), Blanks(27), "[123] (115200E)"},
        {"x", "y", "z", "1234", "(115200E)", "x" + Blanks(26), "y" + Blanks(32), "z" + Blanks(26),
         "[1234] (115200E"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + " / " + c.node + " " + c.connect);
        DoorSession.StatusNameCache.clear();  // as in a new run
        DoorSession.UserName = c.name;
        DoorSession.DoorName = c.door;
        DoorSession.CallerLocation = c.location;
        DoorSession.NodeText = c.node;
        DoorSession.ConnectText = c.connect;
        DrawStatusLine();
        EXPECT_EQ(ScreenText(24, 2, 27), c.wantName);
        EXPECT_EQ(ScreenText(24, 31, 33), c.wantDoor);
        EXPECT_EQ(ScreenText(25, 2, 27), c.wantLoc);
        EXPECT_EQ(ScreenText(25, 31, 15), c.wantNode);
        // The label stays at column 64 whatever the length of the door's name.
        EXPECT_EQ(ScreenText(24, 64, 11), "  Time In: ");
    }
}

// The attribute is blink 0x80, plus background * 16, plus the low four bits of the foreground: 28
// on 3 gives 0x80 + 0x30 + 0x0C = 0xBC. Without ANSI the drawing leaves TextFg and TextBg set
// instead, here 4 * 16 + 3 = 0x43.
TEST_F(StatusTest, CursorAndColoursAreAsTheDoorHadThem) {
    struct Case {
        int fg, bg;  // console numbering: 16-31 blinking
        bool ansi;
        int wantAttr;
    } cases[] = {
        {7, 0, true, 0x07},      {12 + 16, 3, true, 0xBC},  {2, 6, true, 0x62}, {15, 7, true, 0x7F},
        {0 + 16, 0, true, 0x80}, {12 + 16, 3, false, 0x43},  // no ANSI: the door's text colours 3 on 4
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.fg) + " on " + std::to_string(c.bg) + (c.ansi ? " ANSI" : " plain"));
        FakeReset();
        DoorSession.AnsiEnabled = c.ansi;
        DoorSession.TextFg = 3;
        DoorSession.TextBg = 4;
        ConsoleSetWindow(23);
        ConsoleLocate(10, 20);
        ConsoleSetColor(c.fg, c.bg);
        // Hidden beforehand to show that visibility is not restored like the position: a drawing
        // leaves the cursor shown.
        ConsoleShowCursor(false);
        DrawStatusLine();
        EXPECT_EQ(ConsoleAttribute(), c.wantAttr);
        EXPECT_EQ(ConsoleCursorRow(), 10);
        EXPECT_EQ(ConsoleCursorColumn(), 20);
        EXPECT_TRUE(ConsoleCursorVisible());
        EXPECT_EQ(ConsoleAttrAt(25, 80), 0x1F);
    }
}

// A bulletin line can end in the middle of a sequence; a redraw between two
// lines must not break it.
TEST_F(StatusTest, HalfSentSequenceSurvivesADrawing) {
    ConsoleSetWindow(23);
    PrintLocal(0, E + "[1;3");
    DrawStatusLine();
    // The two halves join to "1;31m", bold red, which is console colour 4 + 8 = 0x0C. Had the
    // status text gone through the same parser, it would have ended the sequence early and "1m"
    // would show as text.
    PrintLocal(0, "1mX");
    EXPECT_EQ(ScreenText(1, 1, 2), "X ");
    EXPECT_EQ(ConsoleAttrAt(1, 1), 0x0C);
    EXPECT_EQ(DoorSession.AnsiParseState, 0);
}

// After 80 characters on row 23 the cursor still owes its move to the next line. The redraw must
// neither carry it out nor forget it: the "b" then scrolls the full row up to 22 and lands at the
// start of row 23.
TEST_F(StatusTest, RedrawKeepsTheMoveOwedByAFullLastRow) {
    DrawStatusLine();
    PrintLocal(0, E + "[23;1H" + std::string(80, 'a'));
    DrawStatusLine();
    PrintLocal(0, "b");
    EXPECT_EQ(ScreenText(22, 1, 80), std::string(80, 'a'));
    EXPECT_EQ(ScreenText(23, 1, 2), "b ");
    EXPECT_EQ(ConsoleCharAt(24, 1), ' ');
    EXPECT_EQ(ScreenText(24, 2, 5), "Sysop");
}

TEST_F(StatusTest, LaterOutputNeverReachesTheStatusRows) {
    DrawStatusLine();
    std::string row24 = ScreenText(24, 1, 80);
    std::string row25 = ScreenText(25, 1, 80);
    for (int i = 0; i < 60; ++i) PrintLocal(-1, "line " + std::to_string(i) + std::string(100, '.'));
    // Each part aims past the window: a move to row 25, a move 99 rows down, a clear of the
    // screen, and 2000 characters, which are 25 full rows where the window has 23.
    PrintLocal(0, E + "[25;1H" + E + "[99B" + E + "[2J" + std::string(2000, '#'));
    EXPECT_EQ(ScreenText(24, 1, 80), row24);
    EXPECT_EQ(ScreenText(25, 1, 80), row25);
    EXPECT_LE(ConsoleCursorRow(), 23);
}

// Callers type their own name and location when they sign up; whatever
// bytes they hold are glyphs in their cells, never console commands.
TEST_F(StatusTest, ControlBytesInFieldsAreShownAsGlyphs) {
    // The literals are split because a hex escape takes in every hex digit after it: "\x0c"
    // followed directly by "Bel" would swallow the B and the e.
    const std::string name =
        "Tab\tFeed\x0c"
        "Bel\x07Up\x1e"
        "End";
    const std::string location =
        "\x0c\t\x1e\x07"
        "Cr\rLf\n"
        "x";
    DoorSession.UserName = name;
    DoorSession.CallerLocation = location;
    DoorSession.NodeText = "\t";
    DoorSession.ConnectText = "\x0b\x1c";
    ConsoleSetWindow(23);
    // Each row gets its own letter, b to x, so a scroll or a clear set off by a control byte shows
    // up as a wrong row.
    for (int row = 1; row <= 23; ++row) {
        ConsoleLocate(row, 1);
        ConsoleWrite(std::string(80, static_cast<char>('a' + row % 26)));
    }
    ConsoleLocate(5, 7);
    DrawStatusLine();
    for (int row = 1; row <= 23; ++row)
        ASSERT_EQ(ConsoleRowText(row), std::string(80, static_cast<char>('a' + row % 26))) << row;
    EXPECT_EQ(ScreenText(24, 1, 80), " " + name + Blanks(27 - static_cast<int>(name.size())) +
                                         "  Bulletin Board Door" + Blanks(14) + "  Time In: 14:07 ");
    EXPECT_EQ(ScreenText(25, 1, 80), " " + location + Blanks(27 - static_cast<int>(location.size())) +
                                         "  [\t] " + "\x0b\x1c" + Blanks(9) +
                                         " F5 to kick    Minutes Left: 9999  ");
    // Both the name and the location hold a 0x07, which would ring if written as a command.
    EXPECT_EQ(FakeBellCount(), 0);
    EXPECT_EQ(ConsoleCursorRow(), 5);
    EXPECT_EQ(ConsoleCursorColumn(), 7);
    EXPECT_EQ(ConsoleWindow().bottom, 23);
}

TEST_F(StatusTest, ClearScreenSendsOneFormFeedAndRedraws) {
    DoorSession.ComPort = 1;
    DoorSession.RemoteActive = true;
    SerialOpen(kRemoteChannel, "COM1:38400,N,8,1,DT");
    PrintText(0, "old text");
    // Only what is sent after this point counts, so the opening text does not hide extra bytes
    // from ClearScreen.
    std::string sentBefore = FakeSerialOutput();
    ClearScreen();
    // The form feed is all the caller gets; the status rows are redrawn on the operator's screen
    // alone.
    EXPECT_EQ(FakeSerialOutput().substr(sentBefore.size()), "\x0c");
    EXPECT_EQ(ScreenText(1, 1, 8), Blanks(8));
    EXPECT_EQ(ConsoleCursorRow(), 1);
    EXPECT_EQ(ConsoleCursorColumn(), 1);
    EXPECT_EQ(ScreenText(25, 2, 12), "local system");
    EXPECT_EQ(ConsoleWindow().bottom, 23);
}

}  // namespace
