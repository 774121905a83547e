// The status rows as a real terminal shows them: the probe draws them through
// the operator's renderer on a pty, and a terminal emulator reads them back.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>

#include "tests/support/files_text.h"
#include "tests/support/pty_process.h"
#include "tests/support/vterm_screen.h"

namespace {

TEST(StatusE2eTest, RowsAppearAsLaidOutInTheirColours) {
    // The pty and the emulator must have the same 25 by 80 size, or the rows would wrap or land
    // elsewhere.
    PtyPair pty = OpenRawPty(25, 80);
    std::string dir = MakeTempDir();
    SpawnOptions options;
    options.argv = {ProbeBinary("status_probe")};
    options.env = {"TERM=xterm-256color"};
    options.cwd = dir;
    options.stdinFd = pty.slave;
    options.stdoutFd = pty.slave;
    options.controllingTty = pty.slave;
    Child child = Spawn(options);

    VtScreen screen(25, 80);
    const std::string row25 =
        " Testville, XY" + Blanks(14) + "  [3] (2400)     " + " F5 to kick    Minutes Left: 42" + Blanks(4);
    // Reads until both the status row and the door's own text are there, for 100 rounds at the
    // most. A timeout does not fail here; the comparisons below then show what the screen held.
    for (int waited = 0; waited < 10000; waited += 100) {
        screen.Feed(ReadQuiet(pty.master, 50, 100));
        if (screen.RowText(25) == row25 && screen.RowText(1).rfind("after", 0) == 0) break;
    }
    // Takes in whatever is still on its way, so the cursor and colours are checked in their final
    // state.
    screen.Feed(ReadQuiet(pty.master, 100, 500));

    std::string row24 = screen.RowText(24);
    // The first 74 columns are fixed. The last 6 hold the clock time and a blank, which differ
    // from run to run, so only their form is matched.
    EXPECT_EQ(row24.substr(0, 74),
              " Probe Caller" + Blanks(15) + "  Status Probe Door" + Blanks(16) + "  Time In: ");
    EXPECT_TRUE(std::regex_match(row24.substr(74), std::regex("[0-2][0-9]:[0-5][0-9] "))) << row24;
    EXPECT_EQ(screen.RowText(25), row25);
    for (int row = 24; row <= 25; ++row) {
        for (int col = 1; col <= 80; ++col) {
            VtCell cell = screen.Cell(row, col);
            // Terminal palette numbers: 11 is bright yellow and 4 is blue. ASSERT stops at the
            // first wrong cell instead of reporting up to 160 of them.
            ASSERT_EQ(cell.fg, 11) << "yellow at " << row << "," << col;
            ASSERT_EQ(cell.bg, 4) << "blue at " << row << "," << col;
            ASSERT_FALSE(cell.blink) << row << "," << col;
        }
    }
    // The door's green text and its cursor are where they were.
    EXPECT_EQ(screen.RowText(1).substr(0, 6), "after ");
    EXPECT_EQ(screen.Cell(1, 1).fg, 2);
    EXPECT_EQ(screen.Cell(1, 1).bg, 0);
    EXPECT_EQ(screen.CursorRow(), 1);
    // The five letters of "after" leave the cursor in column 6, so drawing the status rows must
    // have put it back there.
    EXPECT_EQ(screen.CursorCol(), 6);

    // The probe waits for a key before it ends.
    ASSERT_EQ(write(pty.master, "x", 1), 1);
    EXPECT_EQ(WaitChild(child, 5000), 0) << ChildStderr(child);
    ClosePty(pty);
    std::filesystem::remove_all(dir);
}

}  // namespace
