// The sequences built for the caller, and their round trip through the
// operator's interpreter.
#include "door/output/ansi_build.h"

#include <gtest/gtest.h>

#include <string>

#include "door/output/ansi_local.h"
#include "door/output/output.h"
#include "door/session/session.h"
#include "platform/fake/fake_platform.h"
#include "platform/platform.h"

namespace {

// A std::string rather than a literal, so that E + "[0m" is string concatenation; two plain
// literals cannot be added.
const std::string E = "\x1b";

class AnsiBuildTest : public ::testing::Test {
   protected:
    // The builders return empty text unless AnsiEnabled is set, so it is switched on after the
    // session record has been replaced; the other order would lose the flag.
    void SetUp() override {
        FakeReset();
        DoorSession = DoorSessionRecord{};
        DoorSession.AnsiEnabled = true;
    }
};

TEST_F(AnsiBuildTest, ColourSequenceForEveryPair) {
    // Both tables are indexed by PC colour, where 1 is blue and 4 is red, while ANSI has them the
    // other way round: colour 1 gives 34 and colour 4 gives 31. Colours 8 to 15 repeat the first
    // eight with a leading 1 for brightness.
    const char* fgPart[16] = {"0;30;", "0;34;", "0;32;", "0;36;", "0;31;", "0;35;", "0;33;", "0;37;",
                              "1;30;", "1;34;", "1;32;", "1;36;", "1;31;", "1;35;", "1;33;", "1;37;"};
    const char* bgPart[8] = {"40m", "44m", "42m", "46m", "41m", "45m", "43m", "47m"};
    for (int16_t fg = 0; fg < 16; ++fg) {
        for (int16_t bg = 0; bg < 8; ++bg) {
            SCOPED_TRACE(std::to_string(fg) + " on " + std::to_string(bg));
            std::string seq = AnsiColor(fg, bg);
            EXPECT_EQ(seq, E + "[" + fgPart[fg] + bgPart[bg]);
            // ESC and the bracket make two bytes, the foreground part five and the background part
            // three, so the length is the same for each pair.
            EXPECT_EQ(seq.size(), 10u);
        }
    }
}

TEST_F(AnsiBuildTest, FixedAndNumberedSequences) {
    // Moves and positions are written out as given, zero and negative numbers included. Keeping
    // the cursor on the screen is left to whoever interprets the sequence.
    struct Case {
        const char* name;
        std::string got, want;
    } cases[] = {
        {"reset", AnsiReset(), E + "[0m"},
        {"blink", AnsiBlink(), E + "[5m"},
        {"brown on black", AnsiColor(6, 0), E + "[0;33;40m"},
        {"dark grey on light grey", AnsiColor(8, 7), E + "[1;30;47m"},
        {"locate 1,1", AnsiLocate(1, 1), E + "[1;1H"},
        {"locate 5,10", AnsiLocate(5, 10), E + "[5;10H"},
        {"locate off screen", AnsiLocate(300, -2), E + "[300;-2H"},
        {"save", AnsiSaveCursor(), E + "[s"},
        {"restore", AnsiRestoreCursor(), E + "[u"},
        {"up 3", AnsiUp(3), E + "[3A"},
        {"down 12", AnsiDown(12), E + "[12B"},
        {"right 0", AnsiRight(0), E + "[0C"},
        {"left -4", AnsiLeft(-4), E + "[-4D"},
        {"up 32767", AnsiUp(32767), E + "[32767A"},
        {"choose", AnsiChoose("ansi", "plain"), "ansi"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.got, c.want);
    }
}

TEST_F(AnsiBuildTest, CallerWithoutAnsiGetsEmptyTexts) {
    DoorSession.AnsiEnabled = false;
    for (const std::string& got :
         {AnsiReset(), AnsiColor(15, 1), AnsiColor(0, 0), AnsiBlink(), AnsiLocate(1, 1), AnsiSaveCursor(),
          AnsiRestoreCursor(), AnsiUp(1), AnsiDown(1), AnsiRight(1), AnsiLeft(1)})
        EXPECT_EQ(got, "");
    EXPECT_EQ(AnsiChoose("ansi", "plain"), "plain");
}

TEST_F(AnsiBuildTest, ColoursOutOfRangeStillGiveAWellFormedSequence) {
    EXPECT_EQ(AnsiColor(16 + 14, 1), AnsiColor(14, 1));  // the console's blinking numbering
    // The result matches keeping the low four bits of the foreground and the low three of the
    // background: -1 becomes 15 and 9 becomes 1.
    EXPECT_EQ(AnsiColor(-1, 9), AnsiColor(15, 1));
    EXPECT_EQ(AnsiColor(32767, -32768).size(), 10u);
}

// Whatever colours the console had, the operator's screen ends up in exactly
// the colours the caller was sent, blinking only when asked.
TEST_F(AnsiBuildTest, InterpreterCarriesOutEveryBuiltColour) {
    // The starts include a bright blinking one and several coloured backgrounds, so a built
    // sequence that failed to replace part of the old attribute would show up.
    const int before[][2] = {{7, 0}, {15 + 16, 7}, {4, 3}, {9, 1}};
    for (const auto& start : before) {
        for (int16_t fg = 0; fg < 16; ++fg) {
            for (int16_t bg = 0; bg < 8; ++bg) {
                for (bool blink : {false, true}) {
                    SCOPED_TRACE("from " + std::to_string(start[0]) + "/" + std::to_string(start[1]) +
                                 " to " + std::to_string(fg) + "/" + std::to_string(bg) +
                                 (blink ? " blinking" : ""));
                    ConsoleSetColor(start[0], start[1]);
                    // The blink sequence has to come last, because setting a colour ends blinking.
                    PrintLocal(0, AnsiColor(fg, bg) + (blink ? AnsiBlink() : ""));
                    // The attribute holds blinking in bit 7, the background in bits 4 to 6 and the
                    // foreground below: blinking 14 on 1 is 0x80 + 0x10 + 0x0E = 0x9E.
                    EXPECT_EQ(ConsoleAttribute(), (blink ? 0x80 : 0) | bg << 4 | fg);
                }
            }
        }
    }
    // Had a single byte of these sequences been shown as text, the cursor would have left column
    // 1.
    EXPECT_EQ(ConsoleCursorColumn(), 1);
}

TEST_F(AnsiBuildTest, InterpreterCarriesOutBuiltMoves) {
    ConsoleSetWindow(23);
    // From row 10, column 40, three up and five left give row 7, column 35; the saved position
    // stays 10, 40.
    PrintLocal(0, AnsiLocate(10, 40) + AnsiSaveCursor() + AnsiUp(3) + AnsiLeft(5));
    EXPECT_EQ(ConsoleCursorRow(), 7);
    EXPECT_EQ(ConsoleCursorColumn(), 35);
    // Row 7 plus 30 would be 37, so the move stops at the window's last row, 23.
    PrintLocal(0, AnsiDown(30) + AnsiRight(2));
    EXPECT_EQ(ConsoleCursorRow(), 23);
    EXPECT_EQ(ConsoleCursorColumn(), 37);
    // The position was saved in an earlier PrintLocal call, so it must outlast both that call and
    // the moves since.
    PrintLocal(0, AnsiRestoreCursor());
    EXPECT_EQ(ConsoleCursorRow(), 10);
    EXPECT_EQ(ConsoleCursorColumn(), 40);
}

}  // namespace
