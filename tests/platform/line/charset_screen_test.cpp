// A caller on a UTF-8 terminal sees what the operator sees: the colour
// bulletin sent over a UTF-8 line, read by a real terminal emulator, shows
// the same glyphs in the same colours as the operator's screen.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "door/door.h"
#include "platform/fake/fake_platform.h"
#include "platform/text/cp437.h"
#include "tests/support/files_text.h"
#include "tests/support/pty_process.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/session_fixture.h"
#include "tests/support/vterm_screen.h"

namespace {

// The eight PC hues in the order of the ANSI colour codes' palette.
constexpr int kAnsiOfPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};

class CharsetScreenTest : public ScratchDirTest {
   protected:
    void SetUp() override {
        FakeReset();
        EnterEmptyDir();
    }
    void TearDown() override {
        FakeReset();
        LeaveDir();
    }
};

}  // namespace

TEST_F(CharsetScreenTest, Utf8CallerSeesTheOperatorsCells) {
    struct Case {
        const char* name;
        std::string bulletin;
    };
    // Every byte the operator's screen shows as a glyph, control bytes
    // included, a row of 64 at a time.
    std::string everyGlyph =
        "\x01\x02\x03\x04\x05\x06\x0e\x0f\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19\x1a\r\n";
    for (int b = 32; b < 256; ++b) {
        everyGlyph += static_cast<char>(b);
        if (b % 64 == 63) everyGlyph += "\r\n";
    }
    const Case cases[] = {
        {"sample colour bulletin", ReadWholeFile(ExamplesDir() + "/bulletin/bulletin.ans")},
        {"every glyph", everyGlyph},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeReset();
        ASSERT_TRUE(SerialSetCharset("utf8"));
        StartRemoteSession(1);
        DoorSession.AnsiEnabled = true;
        StartSessionClock(SessionClockSecs(), 60);
        WriteWholeFile("bull.ans", c.bulletin);

        ShowTextFile(-1, 0, "bull.ans");

        // The caller's screen is as tall as the operator's text window.
        const ConsoleBounds window = ConsoleWindow();
        VtScreen caller(window.bottom, kConsoleCols);
        caller.Feed(FakeSerialOutput());
        int differ = 0;
        for (int row = 1; row <= window.bottom; ++row) {
            for (int col = 1; col <= kConsoleCols; ++col) {
                VtCell cell = caller.Cell(row, col);
                uint8_t attr = ConsoleAttrAt(row, col);
                int fg = attr & 0x0F, bg = (attr >> 4) & 0x07;
                bool same = cell.chars == std::u32string(1, Cp437Glyph(ConsoleCharAt(row, col))) &&
                            cell.fg == kAnsiOfPc[fg % 8] + (fg >= 8 ? 8 : 0) && cell.bg == kAnsiOfPc[bg];
                if (!same && ++differ <= 5)
                    ADD_FAILURE() << "row " << row << " col " << col << ": operator byte "
                                  << int(ConsoleCharAt(row, col)) << " attr " << int(attr) << ", caller U+"
                                  << std::hex << uint32_t(cell.chars[0]) << std::dec << " fg " << cell.fg
                                  << " bg " << cell.bg;
            }
        }
        EXPECT_EQ(differ, 0);
        EXPECT_EQ(caller.CursorRow(), ConsoleCursorRow());
        EXPECT_EQ(caller.CursorCol(), ConsoleCursorColumn());
    }
}
