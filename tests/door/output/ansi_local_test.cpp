// The local interpreter, as vectors: bytes in, then the cursor, cells and
// attribute the operator's console must show.
#include "door/output/ansi_local.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "door/output/output.h"
#include "door/session/session.h"
#include "platform/fake/fake_platform.h"
#include "platform/platform.h"
#include "tests/support/console_text.h"
#include "tests/support/files_text.h"

namespace {

const std::string E = "\x1b";

class AnsiLocalTest : public ::testing::Test {
   protected:
    // The session record is replaced along with the console because the interpreter keeps its
    // parse state and pending bytes there; a leftover half sequence would swallow the start of the
    // next test's text.
    void SetUp() override {
        FakeReset();
        DoorSession = DoorSessionRecord{};
    }
};

// Text expected on the screen from this cell rightwards, rows and columns counted from 1.
struct Cells {
    int row, col;
    std::string text;
};

struct Vector {
    const char* name;
    // Last row of the output window: 23 leaves rows 24 and 25 outside it, 25 takes in the whole
    // screen.
    int windowBottom;
    int startRow, startCol;  // cursor placed here before the bytes
    std::string bytes;
    int row, col;  // cursor expected afterwards
    int attr;      // attribute expected afterwards, -1: not checked
    std::vector<Cells> cells;
};

// Plays each vector on a fresh console and session, then compares the cursor, attribute and cells.
// It also demands that no sequence is left pending, so an input that ends in mid-sequence does not
// belong in these tables.
void RunVectors(const std::vector<Vector>& vectors) {
    for (const Vector& v : vectors) {
        SCOPED_TRACE(v.name);
        // SetUp runs once per test, not once per vector, so the reset is repeated here to keep
        // colours and saved positions from carrying over.
        FakeReset();
        DoorSession = DoorSessionRecord{};
        ConsoleSetWindow(v.windowBottom);
        // The start position is set last, so from here on the vector's bytes alone move the
        // cursor.
        ConsoleLocate(v.startRow, v.startCol);
        PrintLocal(0, v.bytes);
        EXPECT_EQ(ConsoleCursorRow(), v.row);
        EXPECT_EQ(ConsoleCursorColumn(), v.col);
        if (v.attr >= 0) {
            EXPECT_EQ(ConsoleAttribute(), v.attr);
        }
        for (const Cells& c : v.cells) {
            EXPECT_EQ(ScreenText(c.row, c.col, static_cast<int>(c.text.size())), c.text)
                << "at row " << c.row << ", column " << c.col;
        }
        EXPECT_EQ(DoorSession.AnsiParseState, 0);
        EXPECT_EQ(DoorSession.AnsiPending, "");
    }
}

// A position outside the window is ignored as a whole, not clamped: with rows 1 to 23, a request
// for row 24 leaves the cursor at 3, 3. An empty row or column also cancels the move, but a row
// with no semicolon after it means column 1.
TEST_F(AnsiLocalTest, CursorPositionIsObeyedOnlyInsideTheWindow) {
    RunVectors({
        {"CUP row;col", 23, 1, 1, E + "[10;5H", 10, 5, 0x07, {}},
        {"HVP row;col", 23, 1, 1, E + "[10;5f", 10, 5, 0x07, {}},
        {"third number ignored", 23, 1, 1, E + "[5;10;20H", 5, 10, 0x07, {}},
        {"row 24 outside rows 1-23", 23, 3, 3, E + "[24;1H", 3, 3, 0x07, {}},
        {"row 24 inside the whole screen", 25, 3, 3, E + "[24;1H", 24, 1, 0x07, {}},
        {"column 81 outside", 25, 3, 3, E + "[5;81H", 3, 3, 0x07, {}},
        {"no numbers", 23, 7, 7, E + "[H", 7, 7, 0x07, {}},
        {"empty row", 23, 7, 7, E + "[;5H", 7, 7, 0x07, {}},
        {"empty column", 23, 7, 7, E + "[5;H", 7, 7, 0x07, {}},
        {"row alone means column 1", 23, 7, 7, E + "[5H", 5, 1, 0x07, {}},
        {"leading zeros", 23, 7, 7, E + "[05;010H", 5, 10, 0x07, {}},
        {"huge row", 25, 7, 7, E + "[99999999999999999999;1H", 7, 7, 0x07, {}},
        {"text lands there", 23, 1, 1, E + "[12;40Hab", 12, 42, 0x07, {{12, 40, "ab"}}},
    });
}

// Unlike absolute positions, relative moves are clamped: three up from row 2 ends on row 1. A
// count of exactly 0 stays put, whereas 00 and ?3 both move by one, so the text of the count
// matters and not just its value.
TEST_F(AnsiLocalTest, RelativeMovesStopAtTheWindowEdges) {
    RunVectors({
        {"up one", 23, 5, 9, E + "[A", 4, 9, -1, {}},
        {"up at the top stays", 23, 1, 9, E + "[A", 1, 9, -1, {}},
        {"up 3 from row 2 clamps", 23, 2, 9, E + "[3A", 1, 9, -1, {}},
        {"up 0 does not move", 23, 5, 9, E + "[0A", 5, 9, -1, {}},
        {"up 00 reads as no count", 23, 5, 9, E + "[00A", 4, 9, -1, {}},
        {"down 2", 23, 5, 9, E + "[2B", 7, 9, -1, {}},
        {"down stops at row 23", 23, 20, 9, E + "[9B", 23, 9, -1, {}},
        {"down at the bottom stays", 23, 23, 9, E + "[B", 23, 9, -1, {}},
        {"down into row 25 on the whole screen", 25, 23, 9, E + "[5B", 25, 9, -1, {}},
        {"right 99 stops at column 80", 23, 5, 9, E + "[99C", 5, 80, -1, {}},
        {"right one", 23, 5, 9, E + "[C", 5, 10, -1, {}},
        {"right at column 80 stays", 23, 5, 80, E + "[C", 5, 80, -1, {}},
        {"left 3", 23, 5, 10, E + "[3D", 5, 7, -1, {}},
        {"left at column 1 stays", 23, 5, 1, E + "[D", 5, 1, -1, {}},
        {"left 0 does not move", 23, 5, 10, E + "[0D", 5, 10, -1, {}},
        {"huge count clamps", 23, 5, 10, E + "[99999999999999D", 5, 1, -1, {}},
        {"question mark count reads as 0", 23, 5, 10, E + "[?3D", 5, 9, -1, {}},
    });
}

TEST_F(AnsiLocalTest, SaveAndRestoreCursor) {
    RunVectors({
        {"restore returns to the saved place", 23, 5, 10, E + "[s" + E + "[20;70H" + E + "[u", 5, 10, -1, {}},
        {"restore before any save does nothing", 23, 5, 10, E + "[u", 5, 10, -1, {}},
        {"parameters are ignored", 23, 6, 11, E + "[3s" + E + "[1;1H" + E + "[9u", 6, 11, -1, {}},
    });
}

TEST_F(AnsiLocalTest, EraseInLineOnlyWithoutParameters) {
    // Fills row 5 with 80 x's and puts the cursor back at column 70. The checks begin at column
    // 69, so they cover one cell that must survive plus the eleven from 70 to 80.
    std::string fill = E + "[5;1H" + std::string(80, 'x') + E + "[5;70H";
    RunVectors({
        {"K blanks to the right edge", 23, 1, 1, fill + E + "[K", 5, 70, -1, {{5, 69, "x" + Blanks(11)}}},
        {"0K does nothing", 23, 1, 1, fill + E + "[0K", 5, 70, -1, {{5, 69, std::string(12, 'x')}}},
        {"2K does nothing", 23, 1, 1, fill + E + "[2K", 5, 70, -1, {{5, 69, std::string(12, 'x')}}},
    });
    // The blanks carry the colour in force.
    FakeReset();
    // Bright yellow is 14 and red is background 4, so the erased cells must carry 4 * 16 + 14 =
    // 0x4E; column 69, left of the cursor, keeps the default 0x07.
    PrintLocal(0, E + "[5;70H" + E + "[1;33;41m" + E + "[K");
    for (int c = 70; c <= 80; ++c) EXPECT_EQ(ConsoleAttrAt(5, c), 0x4E) << "column " << c;
    EXPECT_EQ(ConsoleAttrAt(5, 69), 0x07);
}

TEST_F(AnsiLocalTest, EraseInLineInTheWindowsLastCellDoesNotScroll) {
    ConsoleSetWindow(23);
    PrintLocal(0, E + "[1;1HTOP" + E + "[23;1H" + std::string(80, 'y') + E + "[K");
    // A scroll would have carried TOP off row 1. Blanking the last cell must therefore not count
    // as writing past the end of the window.
    EXPECT_EQ(ScreenText(1, 1, 3), "TOP");
    EXPECT_EQ(ScreenText(23, 79, 2), "y ");
    EXPECT_EQ(ConsoleCursorRow(), 23);
    EXPECT_EQ(ConsoleCursorColumn(), 80);
}

TEST_F(AnsiLocalTest, EraseDisplayClearsTheWindowOnly) {
    // Just the exact form 2J clears; the other parameters, and none at all, must leave text,
    // colours and cursor as they were.
    for (std::string seq : {"[2J", "[J", "[0J", "[1J", "[3J"}) {
        SCOPED_TRACE(seq);
        FakeReset();
        for (int r = 1; r <= 25; ++r) {
            ConsoleLocate(r, 1);
            // Row 25 gets 79 characters so that the fill stops short of the screen's last cell;
            // the check of that row is 79 wide to match.
            ConsoleWrite(std::string(r == 25 ? 79 : 80, 'z'));
        }
        // The window is narrowed after the fill, since rows 24 and 25 need text of their own to
        // prove that the clear stays out of them.
        ConsoleSetWindow(23);
        ConsoleLocate(10, 10);
        // The green background is set first to show that clearing uses the colour in force:
        // background 2 with foreground 7 is 0x27. Where nothing is cleared, the cells keep the
        // 0x07 they were written with.
        PrintLocal(0, E + "[42m" + E + seq);
        bool cleared = seq == "[2J";
        EXPECT_EQ(ScreenText(1, 1, 80), std::string(80, cleared ? ' ' : 'z'));
        EXPECT_EQ(ScreenText(23, 1, 80), std::string(80, cleared ? ' ' : 'z'));
        EXPECT_EQ(ConsoleAttrAt(12, 40), cleared ? 0x27 : 0x07);
        EXPECT_EQ(ScreenText(24, 1, 80), std::string(80, 'z'));
        EXPECT_EQ(ScreenText(25, 1, 79), std::string(79, 'z'));
        EXPECT_EQ(ConsoleCursorRow(), cleared ? 1 : 10);
        EXPECT_EQ(ConsoleCursorColumn(), cleared ? 1 : 10);
    }
}

TEST_F(AnsiLocalTest, ColoursApplyEachParameterInOrder) {
    // Each step starts from the attribute the previous steps left.
    struct Step {
        std::string bytes;
        int attr;
    };
    // In the first step 0 gives 0x07, 1 makes it 0x0F, 33 turns the foreground to 14 and 44 adds
    // background 1, hence 0x1E. A foreground code keeps the brightness but drops blinking, which
    // is how 0x9E becomes 0x1C after 31. Order matters within a sequence too: 0;1;5 would end
    // blinking, 0;5;1 does not.
    std::vector<Step> steps = {
        {E + "[0;1;33;44m", 0x1E},  // yellow on blue
        {E + "[5m", 0x9E},          // blinking
        {E + "[31m", 0x1C},         // light red, blinking off, brightness kept
        {E + "[m", 0x07},
        {E + "[31m", 0x04},  // red: brightness of light grey kept (none)
        {E + "[1m", 0x0C},
        {E + "[1m", 0x0C},      // already bright: nothing
        {E + "[47;30m", 0x78},  // background alone keeps the bright foreground
        {E + "[0m", 0x07},
        {E + "[1;5m", 0x8F},            // bright, then blinking
        {E + "[5;1m", 0x8F},            // already bright: 1 leaves the blinking
        {E + "[0;5;1m", 0x0F},          // 1 on a dark colour ends blinking
        {E + "[0;22;38;48;39m", 0x07},  // codes without meaning change nothing
        {E + "[;34m", 0x01},            // empty first parameter is a reset
        {E + "[46m", 0x31},
        {E + "[?1m", 0x07},  // "?" reads as 0
    };
    for (size_t i = 0; i < steps.size(); ++i) {
        // The ESC byte is cut off and spelled out, so the trace stays readable in the test log.
        SCOPED_TRACE("step " + std::to_string(i) + ": ESC" + steps[i].bytes.substr(1));
        PrintLocal(0, steps[i].bytes);
        EXPECT_EQ(ConsoleAttribute(), steps[i].attr);
    }
    EXPECT_EQ(ConsoleCursorColumn(), 1);  // nothing was written
}

TEST_F(AnsiLocalTest, EveryAnsiColourMapsToItsPcColour) {
    // Indexed by ANSI colour. The two numberings swap the red and blue bits, so 1 and 4 change
    // places, as do 3 and 6, while 0, 2, 5 and 7 stay the same.
    const int pc[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    for (int x = 0; x < 8; ++x) {
        SCOPED_TRACE(x);
        // Pairing x with 7 - x covers the eight backgrounds in the same loop: x = 1 sends 0;31;46
        // and expects foreground 4 on background 3. The leading 0 removes any brightness first.
        PrintLocal(0, E + "[0;3" + std::to_string(x) + ";4" + std::to_string(7 - x) + "m");
        EXPECT_EQ(CurrentFg(), pc[x]);
        EXPECT_EQ(CurrentBg(), pc[7 - x]);
    }
}

TEST_F(AnsiLocalTest, BrokenSequencesAreShownAsText) {
    // 73 bytes in all: ESC, the bracket, 70 digits and the m. Shown in full from column 1, they
    // leave the cursor in column 74.
    const std::string overlong = E + "[" + std::string(70, '1') + "m";
    // A sequence that breaks off is shown with its ESC, so no byte is lost. A second ESC right
    // after the first starts a new sequence, but one among the parameters does not: there all
    // seven bytes appear and the cursor ends in column 8. A well-formed sequence with an unknown
    // final letter shows nothing.
    RunVectors({
        {"ESC x", 23, 1, 1, E + "x", 1, 3, 0x07, {{1, 1, E + "x"}}},
        {"ESC ESC [0m", 23, 1, 1, E + "[1;31m" + E + E + "[0mA", 1, 3, 0x07, {{1, 1, E + "A"}}},
        {"digits then a blank", 23, 1, 1, E + "[12 ", 1, 6, 0x07, {{1, 1, E + "[12 "}}},
        {"ESC inside parameters", 23, 1, 1, E + "[1" + E + "[0m", 1, 8, 0x07, {{1, 1, E + "[1" + E + "[0m"}}},
        {"unknown final letter is swallowed", 23, 4, 4, E + "[?25h" + E + "[6nZ", 4, 5, 0x07, {{4, 4, "Z"}}},
        {"parameters past the bound are text", 23, 1, 1, overlong, 1, 74, 0x07, {{1, 1, overlong}}},
    });
}

TEST_F(AnsiLocalTest, EndlessParametersKeepMemoryBounded) {
    PrintLocal(0, E + "[");
    size_t largest = 0;
    for (int i = 0; i < 100000; ++i) {
        // Fed one byte at a time so that the pending text can be measured after each; a single
        // PrintLocal call would reveal just the final size.
        LocalPutChar(static_cast<char>('0' + i % 10));
        largest = std::max(largest, DoorSession.AnsiPending.size());
    }
    EXPECT_LE(largest, 256u);
    PrintLocal(0, E + "[1;33m");  // and the interpreter still works afterwards
    EXPECT_EQ(CurrentFg(), 14);
}

TEST_F(AnsiLocalTest, ReturnLineFeedAndBackspace) {
    // These control characters act at once, even in mid-sequence, and the sequence then continues:
    // the CR between 1 and m moves to column 1, and the m still sets 0x0F. Backspace moves without
    // erasing, so after ten letters it rests on the j in column 10.
    RunVectors({
        {"CR to column 1", 23, 5, 30, "\r", 5, 1, -1, {}},
        {"LF straight down", 23, 5, 30, "\n", 6, 30, -1, {}},
        {"BS in column 10 keeps the character", 23, 5, 1, "abcdefghij\b", 5, 10, -1, {{5, 10, "j"}}},
        {"BS in column 1 does nothing", 23, 5, 1, "\b", 5, 1, -1, {}},
        {"CR inside a sequence keeps it pending", 23, 5, 30, E + "[1\rm", 5, 1, 0x0F, {}},
        {"LF inside a sequence keeps it pending", 23, 5, 30, E + "[\n5;1H", 5, 1, -1, {}},
        {"BS inside a sequence keeps it pending", 23, 5, 30, E + "\b[31m", 5, 29, 0x04, {}},
        {"BS then a letter overwrites", 23, 5, 1, "a\bb", 5, 2, -1, {{5, 1, "b"}}},
    });
}

TEST_F(AnsiLocalTest, LineFeedOnTheBottomRowScrollsTheWindowOnly) {
    // The status text is written while row 24 is still inside the window; narrowing it afterwards
    // puts that row out of the scroll's reach.
    ConsoleLocate(24, 1);
    ConsoleWrite("STATUS");
    ConsoleSetWindow(23);
    PrintLocal(0, E + "[1;1HFIRST" + E + "[2;1HSECOND" + E + "[23;30H\n");
    EXPECT_EQ(ConsoleCursorRow(), 23);
    // Line feed alone keeps the column, even when it scrolls.
    EXPECT_EQ(ConsoleCursorColumn(), 30);
    EXPECT_EQ(ScreenText(1, 1, 6), "SECOND");
    EXPECT_EQ(ScreenText(24, 1, 6), "STATUS");
}

// The same text split at every byte over two output calls gives the same
// screen as in one piece.
TEST_F(AnsiLocalTest, SplitSequencesAreCarriedOutOnceComplete) {
    // X lands in column 10, the stray ESC in 11, and three to the right puts Y in 15. The erase
    // from 16 removes the q's, and two to the left puts Z in 14, with the cursor ending in 15.
    const std::string text = E + "[5;17Hqqq" + E + "[5;10H" + E + "[1;33;44mX" + E + E + "[0m" + E + "[3CY" +
                             E + "[K" + E + "[2DZ";
    // Running from 1 to size - 1 keeps both pieces non-empty while trying each possible cut,
    // including those inside a sequence.
    for (size_t split = 1; split < text.size(); ++split) {
        SCOPED_TRACE("split at " + std::to_string(split));
        FakeReset();
        DoorSession = DoorSessionRecord{};
        PrintLocal(0, text.substr(0, split));
        PrintLocal(0, text.substr(split));
        EXPECT_EQ(ScreenText(5, 10, 11), "X\x1b  ZY     ");
        EXPECT_EQ(ConsoleAttrAt(5, 10), 0x1E);
        EXPECT_EQ(ConsoleAttrAt(5, 14), 0x07);
        EXPECT_EQ(ConsoleCursorRow(), 5);
        EXPECT_EQ(ConsoleCursorColumn(), 15);
        EXPECT_EQ(DoorSession.AnsiParseState, 0);
    }
}

TEST_F(AnsiLocalTest, AnUnfinishedSequenceStaysPending) {
    PrintLocal(0, E + "[1;3");
    EXPECT_EQ(DoorSession.AnsiParseState, 3);
    // The raw bytes are kept, ESC included, because they must still be shown as text if the
    // sequence turns out broken.
    EXPECT_EQ(DoorSession.AnsiPending, E + "[1;3");
    EXPECT_EQ(ConsoleCursorColumn(), 1);
    // Together with the pending bytes this completes 1;31, bright red, which is PC colour 12.
    PrintLocal(0, "1m");
    EXPECT_EQ(CurrentFg(), 12);
    EXPECT_EQ(DoorSession.AnsiPending, "");
}

TEST(StripAnsiTest, RemovesSequencesAndKeepsEverythingElse) {
    // Complete sequences go, whatever their final letter, and so does one cut off by the end of
    // the text. Broken or overlong ones stay, matching what the console would show.
    struct Case {
        std::string in, out;
    } cases[] = {
        {E + "[1;37;40mHello", "Hello"},
        {"A" + E + "[12", "A"},
        {"A" + E + "x", "A" + E + "x"},
        {"plain text, no escapes", "plain text, no escapes"},
        {E + E + "[0mX", E + "X"},
        {E + "[12 x", E + "[12 x"},
        {"a" + E + "[1\rb", "a" + E + "[1\rb"},  // CR is an ordinary byte here
        {E + "[?25h" + E + "[K" + E + "[s" + "ok", "ok"},
        {E + "[" + std::string(70, '9') + "m", E + "[" + std::string(70, '9') + "m"},
        {"", ""},
    };
    DoorSession = DoorSessionRecord{};
    // A half-finished console sequence is planted first. If StripAnsi shared this state, it would
    // take the first case's text as a continuation, or leave the fields changed.
    DoorSession.AnsiParseState = 3;
    DoorSession.AnsiPending = E + "[1";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(StripAnsi(c.in), c.out);
    }
    EXPECT_EQ(DoorSession.AnsiParseState, 3);  // the console's interpreter is left alone
    EXPECT_EQ(DoorSession.AnsiPending, E + "[1");
}

TEST_F(AnsiLocalTest, CurrentColoursReadTheAttribute) {
    struct Case {
        int fg, bg;  // as given to the console (fg 16-31 blinking)
        // Blinking is reported apart from the colour, as -1 for on and 0 for off: 30 on 1 must
        // read back as 14, 1 and -1.
        int16_t wantFg, wantBg, wantBlink;
    } cases[] = {
        {14, 1, 14, 1, 0}, {14 + 16, 1, 14, 1, -1}, {0, 7, 0, 7, 0}, {15 + 16, 7, 15, 7, -1}, {7, 0, 7, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.fg) + " on " + std::to_string(c.bg));
        ConsoleSetColor(c.fg, c.bg);
        EXPECT_EQ(CurrentFg(), c.wantFg);
        EXPECT_EQ(CurrentBg(), c.wantBg);
        EXPECT_EQ(CurrentBlink(), c.wantBlink);
    }
}

}  // namespace
