// The operator's console as the door library sees it: cells, cursor, window
// and colours after each editing verb.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>

#include "platform/fake/fake_platform.h"
#include "platform/platform.h"
#include "platform/screen/console_model.h"

namespace {

// Drives the console functions as the door library would and reads the result back cell by cell,
// with cursor, window and colour attribute. The console is one shared global model, so the fixture
// resets it before each test, and the table-driven tests that need a fresh screen reset it again
// for each case. Scrolling is detected indirectly: MarkRows puts a different letter at the start
// of each row, and RowOfLetter later tells where a letter went. Tests that narrow the window do
// their marking first, because the cursor cannot be placed below the window's bottom row.
class ConsoleTest : public ::testing::Test {
   protected:
    void SetUp() override { FakeReset(); }
};

// The length is given explicitly, so byte 0 makes a one-byte string too, where a string literal
// would end at it.
std::string Byte(int b) { return std::string(1, static_cast<char>(b)); }

void ExpectCursor(int row, int col) {
    EXPECT_EQ(ConsoleCursorRow(), row);
    EXPECT_EQ(ConsoleCursorColumn(), col);
}

// Writes the letters a to y down column 1, so that where a letter is found
// later tells how often its row scrolled.
void MarkRows() {
    // Needs the full 25-row window: with a 23-row one the letters for rows 24 and 25 would be
    // clamped onto row 23. No letter is written at column 80, so the marking itself never scrolls.
    for (int row = 1; row <= kConsoleRows; ++row) {
        ConsoleLocate(row, 1);
        ConsoleWrite(Byte('a' + row - 1));
    }
}

// Searches column 1 from the top and gives the first match, or 0 when the letter has scrolled away
// or been overwritten.
int RowOfLetter(char letter) {
    for (int row = 1; row <= kConsoleRows; ++row) {
        if (ConsoleCharAt(row, 1) == static_cast<uint8_t>(letter)) return row;
    }
    return 0;
}

TEST_F(ConsoleTest, PowerOnAndResetState) {
    // Each setting is first moved off its power-on value, so that the checks after the reset
    // cannot pass on state that was never touched.
    ConsoleSetWindow(23);
    ConsoleSetColor(30, 4);
    ConsoleLocate(7, 9);
    ConsoleWrite("xyz");
    ConsoleShowCursor(false);
    ConsoleReset();
    ExpectCursor(1, 1);
    EXPECT_TRUE(ConsoleCursorVisible());
    EXPECT_EQ(ConsoleAttribute(), 0x07);
    ConsoleBounds w = ConsoleWindow();
    EXPECT_EQ(w.top, 1);
    EXPECT_EQ(w.bottom, 25);
    EXPECT_EQ(w.left, 1);
    EXPECT_EQ(w.right, 80);
    for (int row = 1; row <= kConsoleRows; ++row) {
        for (int col = 1; col <= kConsoleCols; ++col) {
            ASSERT_EQ(ConsoleCharAt(row, col), ' ') << row << "," << col;
            ASSERT_EQ(ConsoleAttrAt(row, col), 0x07) << row << "," << col;
        }
    }
}

TEST_F(ConsoleTest, EveryOtherByteIsShownAsItsGlyph) {
    // These bytes act as commands: bell, tab, line feed, home, form feed, carriage return and the
    // four cursor moves. The rest, among them 0, 8, 27 and 127, must take a cell like a letter.
    const std::set<int> commands = {7, 9, 10, 11, 12, 13, 28, 29, 30, 31};
    for (int b = 0; b < 256; ++b) {
        if (commands.count(b)) continue;
        SCOPED_TRACE(b);
        ConsoleReset();
        ConsoleLocate(4, 6);
        ConsoleSetColor(12, 2);
        ConsoleWrite(Byte(b));
        EXPECT_EQ(ConsoleCharAt(4, 6), b);
        // The attribute is the background times 16 plus the colour: 2 and 12 give 0x2C.
        EXPECT_EQ(ConsoleAttrAt(4, 6), 0x2C);
        ExpectCursor(4, 7);
    }
}

TEST_F(ConsoleTest, WrapsAfterColumn80OutsideTheBottomRow) {
    ConsoleLocate(5, 79);
    // A and B fill columns 79 and 80 of row 5, C goes to column 1 of row 6, and the cursor ends
    // one cell after it.
    ConsoleWrite("ABC");
    EXPECT_EQ(ConsoleCharAt(5, 79), 'A');
    EXPECT_EQ(ConsoleCharAt(5, 80), 'B');
    EXPECT_EQ(ConsoleCharAt(6, 1), 'C');
    ExpectCursor(6, 2);
}

// The character written into the window's bottom-right cell leaves the screen
// as it is; what comes next decides whether the window scrolls.
TEST_F(ConsoleTest, BottomRightCellDefersTheScroll) {
    struct Case {
        const char* name;
        int bottom;
        // Runs straight after the X has landed in the corner, while the scroll is still owed.
        std::function<void()> then;
        // How many rows the window's content has moved up by the end, the owed scroll included. A
        // new line gives 2: one for the owed wrap and one for itself.
        int scrolls;
        int row, col;       // cursor afterwards, row counted from the window bottom (0)
        char corner = 'X';  // what the X's cell holds afterwards
    };
    const Case cases[] = {
        {"nothing more", 25, [] {}, 0, 0, 80},
        {"nothing more, 23-row window", 23, [] {}, 0, 0, 80},
        {"next character", 25, [] { ConsoleWrite("Y"); }, 1, 0, 2},
        {"next character, 23-row window", 23, [] { ConsoleWrite("Y"); }, 1, 0, 2},
        {"locate cancels", 25, [] { ConsoleLocate(kConsoleKeep, 1); }, 0, 0, 1},
        {"locate then write", 23,
         [] {
             // Keeps the row and only goes back to column 1. That drops the owed scroll, so the Y
             // lands on the same bottom row.
             ConsoleLocate(kConsoleKeep, 1);
             ConsoleWrite("Y");
         },
         0, 0, 2},
        {"cursor left cancels", 25, [] { ConsoleWrite(Byte(29)); }, 0, 0, 79},
        {"cursor right cancels", 25, [] { ConsoleWrite(Byte(28) + "Y"); }, 0, 0, 80, 'Y'},
        {"home cancels", 23, [] { ConsoleWrite(Byte(11)); }, 0, -22, 1},
        {"bell keeps it", 25, [] { ConsoleWrite(Byte(7) + "Y"); }, 1, 0, 2},
        {"new line carries it out first", 25, [] { ConsoleNewLine(); }, 2, 0, 1},
        {"carriage return acts as new line", 23, [] { ConsoleWrite("\r"); }, 2, 0, 1},
        {"line feed acts as new line", 23, [] { ConsoleWrite("\n"); }, 2, 0, 1},
        {"tab", 25, [] { ConsoleWrite("\t"); }, 1, 0, 2},
        {"the same window again keeps it", 25,
         [] {
             // The bottom does not change here, so the owed scroll survives and the Y triggers it.
             ConsoleSetWindow(25);
             ConsoleWrite("Y");
         },
         1, 0, 2},
        {"window change cancels", 25,
         [] {
             // Shrinking the window pulls the cursor from 25,80 to 23,80 and drops the owed
             // scroll. The Y then fills the new corner and the cursor stays there, while the first
             // X remains at 25,80.
             ConsoleSetWindow(23);
             ConsoleWrite("Y");
         },
         0, -2, 80},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConsoleReset();
        // Marking must come between the reset, which brings back the full window, and the
        // narrowing in the next step.
        MarkRows();
        ConsoleSetWindow(c.bottom);
        ConsoleLocate(c.bottom, 80);
        ConsoleWrite("X");
        c.then();
        // The letter j starts in row 10, so two scrolls leave it in row 8.
        EXPECT_EQ(RowOfLetter('a' + 9), 10 - c.scrolls);
        // The X moves up with its row: after two scrolls in a 25-row window it is found at 23,80.
        EXPECT_EQ(ConsoleCharAt(c.bottom - c.scrolls, 80), c.corner);
        ExpectCursor(c.bottom + c.row, c.col);
        // Rows below the window never move.
        for (int row = c.bottom + 1; row <= kConsoleRows; ++row) EXPECT_EQ(RowOfLetter('a' + row - 1), row);
    }
}

TEST_F(ConsoleTest, ScrollingStaysInsideTheWindow) {
    MarkRows();
    // Fills the far end of the two rows below the later window, so a scroll that reached them
    // would show at both edges. This has to happen before the window shrinks. The S at 25,80
    // leaves a scroll owed, which the window change then drops.
    for (int row = 24; row <= 25; ++row) {
        ConsoleLocate(row, 80);
        ConsoleSetColor(15, 4);
        ConsoleWrite("S");
    }
    ConsoleSetWindow(23);
    ConsoleSetColor(14, 1);
    ConsoleLocate(23, 40);
    ConsoleNewLine();
    ExpectCursor(23, 1);
    // After one scroll each row holds its lower neighbour's letter: row 1 has b and row 22 has w.
    for (int row = 1; row <= 22; ++row) EXPECT_EQ(ConsoleCharAt(row, 1), 'a' + row) << row;
    for (int col = 1; col <= kConsoleCols; ++col) {
        EXPECT_EQ(ConsoleCharAt(23, col), ' ') << col;
        // The row that scrolls in takes the colours set at that moment, 14 on 1, not those of the
        // text around it.
        EXPECT_EQ(ConsoleAttrAt(23, col), 0x1E) << col;
    }
    for (int row = 24; row <= 25; ++row) {
        EXPECT_EQ(ConsoleCharAt(row, 1), 'a' + row - 1);
        EXPECT_EQ(ConsoleCharAt(row, 80), 'S');
        EXPECT_EQ(ConsoleAttrAt(row, 80), 0x4F);
    }
}

TEST_F(ConsoleTest, TabAdvancesWithBlanksToTheNextStop) {
    struct Case {
        int col;
        int endRow, endCol;
    };
    // The stops are columns 2, 10, 18 and so on up to 74. From 74 on there is none left in the
    // row, so the tab blanks the rest of it and goes on to column 2 of the next row.
    const Case cases[] = {{1, 5, 2},   {2, 5, 10}, {3, 5, 10}, {9, 5, 10}, {10, 5, 18},
                          {73, 5, 74}, {74, 6, 2}, {75, 6, 2}, {80, 6, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.col);
        ConsoleReset();
        // Both rows are filled with a visible character, so that a blank can only come from the
        // tab and the cell at the stop can be seen to be untouched.
        for (int row = 5; row <= 6; ++row) {
            ConsoleLocate(row, 1);
            ConsoleWrite(std::string(80, '#'));
        }
        ConsoleSetColor(2, 1);
        ConsoleLocate(5, c.col);
        ConsoleWrite("\t");
        ExpectCursor(c.endRow, c.endCol);
        // Everything from the start to just before the stop is blank.
        int row = 5, col = c.col;
        // Walks the cells in writing order, across the row end if needed. From column 80 it checks
        // 5,80 and 6,1, then stops at 6,2.
        while (row < c.endRow || col < c.endCol) {
            EXPECT_EQ(ConsoleCharAt(row, col), ' ') << row << "," << col;
            EXPECT_EQ(ConsoleAttrAt(row, col), 0x12) << row << "," << col;
            if (++col > kConsoleCols) {
                col = 1;
                ++row;
            }
        }
        EXPECT_EQ(ConsoleCharAt(c.endRow, c.endCol), '#');
    }
}

TEST_F(ConsoleTest, ControlBytesActAsCommands) {
    struct Case {
        int byte;
        int bottom;
        int startRow, startCol;
        int row, col;
    };
    const Case cases[] = {
        {11, 25, 10, 40, 1, 1},
        {28, 25, 10, 40, 10, 41},
        {29, 25, 10, 40, 10, 39},
        {30, 25, 10, 40, 9, 40},
        {31, 25, 10, 40, 11, 40},
        {10, 25, 10, 40, 11, 1},
        {13, 25, 10, 40, 11, 1},
        {7, 25, 10, 40, 10, 40},
        // The moves stop at the window's edges; none of them scrolls.
        {28, 25, 10, 80, 10, 80},
        {29, 25, 10, 1, 10, 1},
        {30, 25, 1, 40, 1, 40},
        {31, 23, 23, 40, 23, 40},
        {31, 25, 25, 40, 25, 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "byte " << c.byte << " at " << c.startRow << "," << c.startCol);
        // The fake platform is reset here, not just the console, because the bell count must start
        // from zero for each case.
        FakeReset();
        MarkRows();
        ConsoleSetWindow(c.bottom);
        ConsoleLocate(c.startRow, c.startCol);
        ConsoleWrite(Byte(c.byte));
        ExpectCursor(c.row, c.col);
        EXPECT_EQ(RowOfLetter('j'), 10) << "scrolled";
        // The command byte must leave no glyph behind. A start in column 1 still shows the row's
        // marking letter, such as j in row 10; elsewhere the cell is blank.
        EXPECT_EQ(ConsoleCharAt(c.startRow, c.startCol), c.startCol == 1 ? 'a' + c.startRow - 1 : ' ');
        EXPECT_EQ(FakeBellCount(), c.byte == 7 ? 1 : 0);
    }
}

// Every byte, the command bytes too, one cell each; the wrap and the deferred
// move at the bottom-right cell as for any character.
TEST_F(ConsoleTest, GlyphWriteShowsEveryByteInACell) {
    std::string all;
    for (int b = 0; b < 256; ++b) all += Byte(b);
    MarkRows();
    ConsoleSetWindow(23);
    ConsoleSetColor(14, 1);
    ConsoleLocate(5, 1);
    ConsoleWriteGlyphs(all);
    for (int b = 0; b < 256; ++b) {
        // Byte 0 sits at 5,1, byte 80 at 6,1 and byte 255 at 8,16, which leaves the cursor at
        // 8,17.
        int row = 5 + b / kConsoleCols, col = 1 + b % kConsoleCols;
        ASSERT_EQ(ConsoleCharAt(row, col), b) << "byte " << b;
        ASSERT_EQ(ConsoleAttrAt(row, col), 0x1E) << "byte " << b;
    }
    ExpectCursor(5 + 256 / kConsoleCols, 1 + 256 % kConsoleCols);
    // A line feed, home or form feed taken as a command would have shifted the text or cleared
    // this letter.
    EXPECT_EQ(RowOfLetter('a'), 1) << "scrolled or cleared";
    EXPECT_EQ(FakeBellCount(), 0);

    ConsoleLocate(23, 79);
    // The two bytes fill columns 79 and 80 of the window's last row, which leaves the scroll owed
    // but not yet done.
    ConsoleWriteGlyphs(Byte(12) + Byte(9));
    EXPECT_TRUE(ConsoleWrapPending());
    EXPECT_EQ(RowOfLetter('a'), 1) << "the last cell scrolled at once";
    // This byte carries out the owed scroll first and then takes column 1 of the fresh bottom row,
    // so b moves up to row 1.
    ConsoleWriteGlyphs(Byte(10));
    EXPECT_EQ(RowOfLetter('b'), 1) << "the next byte did not scroll";
    ExpectCursor(23, 2);
    EXPECT_EQ(ConsoleCharAt(23, 1), 10);
    EXPECT_EQ(ConsoleCharAt(24, 1), 'x') << "the rows below the window moved";
}

TEST_F(ConsoleTest, FormFeedClearsTheWindowInTheCurrentColours) {
    MarkRows();
    ConsoleSetWindow(23);
    ConsoleSetColor(17, 3);
    ConsoleLocate(12, 30);
    ConsoleWrite(Byte(12));
    ExpectCursor(1, 1);
    for (int row = 1; row <= 23; ++row) {
        for (int col = 1; col <= kConsoleCols; ++col) {
            ASSERT_EQ(ConsoleCharAt(row, col), ' ') << row << "," << col;
            // Colour 17 is colour 1 blinking: 0x80 for the blink, 0x30 for the background and 1
            // for the colour give 0xB1.
            ASSERT_EQ(ConsoleAttrAt(row, col), 0xB1) << row << "," << col;
        }
    }
    EXPECT_EQ(ConsoleCharAt(24, 1), 'x');
    EXPECT_EQ(ConsoleCharAt(25, 1), 'y');
    EXPECT_EQ(ConsoleAttrAt(25, 1), 0x07);
}

TEST_F(ConsoleTest, SetColorRules) {
    struct Case {
        uint8_t before;
        int fg, bg;
        uint8_t after;
    };
    const Case cases[] = {
        {0x07, 14, 1, 0x1E},                       // both
        {0x1E, 30, kConsoleKeep, 0x9E},            // 16-31: the same colour blinking
        {0x9E, 3, kConsoleKeep, 0x13},             // 0-15 turns blinking off, keeps the background
        {0x9E, kConsoleKeep, 4, 0xCE},             // background alone keeps colour and blinking
        {0x07, 16, 7, 0xF0},                       // black blinking on light grey
        {0x1E, kConsoleKeep, kConsoleKeep, 0x1E},  // nothing given
        {0x1E, 32, 8, 0x1E},                       // out of range: ignored
        {0x1E, -7, -3, 0x1E},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "fg " << c.fg << " bg " << c.bg);
        // Turns the starting attribute back into arguments: bit 7 becomes 16 added to the colour,
        // and bits 4 to 6 are the background. For example 0x9E is set as colour 30 on 1.
        ConsoleSetColor((c.before & 0x0F) | (c.before & 0x80 ? 16 : 0), (c.before >> 4) & 7);
        ASSERT_EQ(ConsoleAttribute(), c.before);
        ConsoleSetColor(c.fg, c.bg);
        EXPECT_EQ(ConsoleAttribute(), c.after);
    }
}

TEST_F(ConsoleTest, LocateStaysInsideTheWindow) {
    struct Case {
        int bottom;
        int row, col;
        int endRow, endCol;
    };
    const Case cases[] = {
        {25, 10, 5, 10, 5},
        {25, kConsoleKeep, 70, 3, 70},
        {25, 20, kConsoleKeep, 20, 4},
        {25, 25, 80, 25, 80},
        {23, 24, 1, 23, 1},
        {23, 99, 999, 23, 80},
        {25, 0, 0, 1, 1},
        {25, -50, -2, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.row << "," << c.col << " in 1-" << c.bottom);
        ConsoleReset();
        ConsoleSetWindow(c.bottom);
        // A starting place with different row and column, so a kept coordinate shows up in the
        // result as 3 or 4.
        ConsoleLocate(3, 4);
        ConsoleLocate(c.row, c.col);
        ExpectCursor(c.endRow, c.endCol);
        // Writing a character shows that the cursor's reported place is also where output goes.
        ConsoleWrite("Q");
        EXPECT_EQ(ConsoleCharAt(c.endRow, c.endCol), 'Q');
    }
}

TEST_F(ConsoleTest, ReadingOutsideTheScreenIsSafe) {
    const int places[][2] = {{0, 1}, {1, 0}, {26, 1}, {1, 81}, {-1000, 5}, {5, 100000}};
    for (const auto& p : places) {
        EXPECT_EQ(ConsoleCharAt(p[0], p[1]), ' ');
        EXPECT_EQ(ConsoleAttrAt(p[0], p[1]), 0x07);
    }
}

TEST_F(ConsoleTest, SetWindowKeepsTheCursorInside) {
    ConsoleLocate(25, 10);
    ConsoleSetWindow(23);
    ExpectCursor(23, 10);
    EXPECT_EQ(ConsoleWindow().bottom, 23);
    ConsoleSetWindow(25);
    // Enlarging the window does not send the cursor back to row 25, where it stood before the
    // window shrank.
    ExpectCursor(23, 10);
    // The bottom row is held between 1 and 25, so 0 becomes 1 and, further down, 40 becomes 25.
    // The cursor follows the bottom up but keeps its column.
    ConsoleSetWindow(0);
    EXPECT_EQ(ConsoleWindow().bottom, 1);
    ExpectCursor(1, 10);
    ConsoleSetWindow(40);
    EXPECT_EQ(ConsoleWindow().bottom, 25);
}

TEST_F(ConsoleTest, ShowCursor) {
    ConsoleShowCursor(false);
    EXPECT_FALSE(ConsoleCursorVisible());
    ConsoleShowCursor(true);
    EXPECT_TRUE(ConsoleCursorVisible());
}

// The renderer draws only the rows the model marks as changed.
TEST_F(ConsoleTest, ChangedRowsAreMarkedForTheRenderer) {
    // Turns the model's flags, counted from 0, into screen rows counted from 1.
    auto dirtyRows = [] {
        std::set<int> rows;
        for (int row = 1; row <= kConsoleRows; ++row) {
            if (ConsoleModel.rowDirty[row - 1]) rows.insert(row);
        }
        return rows;
    };
    // Clears the marks left by the reset, and each later step does the same, so that every check
    // sees only what its own step changed.
    ConsoleMarkDrawn();
    EXPECT_FALSE(ConsoleModel.changed);
    ConsoleLocate(7, 3);
    EXPECT_TRUE(ConsoleModel.changed);
    // Moving the cursor calls for a redraw but changes no cell, so no row is marked.
    EXPECT_TRUE(dirtyRows().empty());

    ConsoleMarkDrawn();
    ConsoleWrite("hi");
    EXPECT_EQ(dirtyRows(), (std::set<int>{7}));

    ConsoleMarkDrawn();
    ConsoleShowCursor(false);
    EXPECT_TRUE(ConsoleModel.changed);

    ConsoleMarkDrawn();
    ConsoleSetWindow(23);
    ConsoleLocate(23, 1);
    ConsoleNewLine();
    std::set<int> window;
    for (int row = 1; row <= 23; ++row) window.insert(row);
    // A scroll changes the whole window, so rows 1 to 23 are marked, while 24 and 25 stay
    // unmarked.
    EXPECT_EQ(dirtyRows(), window);

    ConsoleMarkDrawn();
    ConsoleMarkAllDirty();
    EXPECT_EQ(dirtyRows().size(), static_cast<size_t>(kConsoleRows));
}

}  // namespace
