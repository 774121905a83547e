// The operator's screen as a real terminal shows it: the render probe runs on
// a pty, a terminal emulator reads what it draws, and keys go in as the
// terminal's own sequences.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/pty_process.h"
#include "tests/support/vterm_screen.h"

namespace {

// Upper bound for a wait, not a fixed delay: PumpUntil returns as soon as its condition holds, so
// a passing test seldom spends it.
constexpr int kTimeoutMs = 10000;
// PC colour number to the terminal's palette number.
constexpr int kPcToTerminal[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// A terminal's own start: line editing, echo and signals on.
termios CookedModes(int fd) {
    // The input, output and local flags are replaced whole, so they don't depend on how the pty
    // was opened. The control characters and speeds are kept from the current settings, and
    // c_cflag changes just the character size and CREAD.
    termios modes;
    tcgetattr(fd, &modes);
    modes.c_iflag = ICRNL | IXON | BRKINT;
    modes.c_oflag = OPOST | ONLCR;
    modes.c_lflag = ISIG | ICANON | ECHO | ECHOE | ECHOK | IEXTEN;
    modes.c_cflag = (modes.c_cflag & ~CSIZE) | CS8 | CREAD;
    return modes;
}

// One probe on its own pty, with the emulator that shows its output. The usual order is construct,
// PumpUntil the probe reports ready, Send keys, Quit, then ExpectModesRestored. A child.pid of -1
// means the probe has already been waited for.
struct ProbeRun {
    PtyPair pty;
    Child child;
    std::unique_ptr<VtScreen> screen;
    std::string received;  // everything the probe wrote to its terminal
    termios before{};

    // rows and cols size the pty, which is what the probe can ask about; vtRows and vtCols size
    // the emulator. They are separate so that a test can start the probe on a 20 by 60 terminal
    // while the emulator already has 25 by 80 cells.
    ProbeRun(const std::string& term, const std::string& mode, int rows = 25, int cols = 80, int vtRows = 25,
             int vtCols = 80) {
        screen = std::make_unique<VtScreen>(vtRows, vtCols);
        pty = OpenRawPty(rows, cols);
        before = CookedModes(pty.slave);
        tcsetattr(pty.slave, TCSANOW, &before);
        // Read back rather than trusted as set: tcsetattr succeeds even if it could apply just
        // part of the request, and ExpectModesRestored compares with these values bit by bit.
        tcgetattr(pty.slave, &before);
        SpawnOptions options;
        options.argv = {ProbeBinary("render_probe")};
        if (!mode.empty()) options.argv.push_back(mode);
        // No UTF-8 locale in the environment: the screen must still show the glyphs.
        options.env = {"TERM=" + term, "LANG=C", "LC_ALL=C", "LINES", "COLUMNS"};
        // Drawing and keys go through the pty, while the probe's reports come on standard error
        // and are read with ChildStderr. The two streams therefore have no common order, which is
        // why tests wait for both the report and the screen.
        options.stdinFd = pty.slave;
        options.stdoutFd = pty.slave;
        options.controllingTty = pty.slave;
        child = Spawn(options);
        // The parent works through the master from here on. The old number is dropped because the
        // system may give it to the next file opened.
        close(pty.slave);
        pty.slave = -1;
    }

    ~ProbeRun() {
        // Still positive when a test left early, for example on a failed ASSERT before Quit. After
        // a normal end pid is -1 and there is nothing to wait for.
        if (child.pid > 0) WaitChild(child, 1);
        ClosePty(pty);
    }

    // Feeds the emulator until the condition holds or the time runs out.
    bool PumpUntil(const std::function<bool()>& done, int timeoutMs = kTimeoutMs) {
        // A steady clock keeps the limit right if the system time is changed. The condition is
        // tested after each feed and before the deadline, so it is tested at least once and sees
        // the newest bytes.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            std::string bytes = ReadQuiet(pty.master, 20, 100);
            received += bytes;
            screen->Feed(bytes);
            if (done()) return true;
            if (std::chrono::steady_clock::now() > deadline) return false;
        }
    }

    // Matches anywhere in the report, so a line that has already appeared would satisfy a later
    // wait at once. Tests that send several keys search for the whole list of lines so far.
    bool StderrHas(const std::string& text) { return ChildStderr(child).find(text) != std::string::npos; }

    // Bytes written to the master arrive as the probe's keyboard input. A failed ASSERT leaves
    // just this method; the caller goes on with the failure recorded.
    void Send(const std::string& bytes) {
        ASSERT_EQ(write(pty.master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

    // Ends the probe with "q" and reads the screen to the last byte.
    int Quit() {
        Send("q");
        // 71 is the hex code of "q". Pumping until it is reported keeps the terminal's output
        // drained while the probe is still running.
        PumpUntil([&] { return StderrHas("key 71\n"); });
        int code = WaitChild(child, kTimeoutMs);
        // What the probe writes while ending, such as showing the cursor again, comes after the
        // last pump. These bytes reach the emulator but are not added to received.
        screen->Feed(ReadQuiet(pty.master, 50, 1000));
        child.pid = -1;
        return code;
    }

    // Asks through the master, since the parent's slave end is closed; on a pty this gives the
    // modes the slave side sees. Call it once the probe has ended or stopped, as the modes differ
    // while it is drawing.
    void ExpectModesRestored() {
        termios after;
        ASSERT_EQ(tcgetattr(pty.master, &after), 0);
        EXPECT_EQ(after.c_iflag, before.c_iflag);
        EXPECT_EQ(after.c_oflag, before.c_oflag);
        EXPECT_EQ(after.c_lflag, before.c_lflag);
        EXPECT_EQ(after.c_cflag, before.c_cflag);
        EXPECT_EQ(after.c_cc[VMIN], before.c_cc[VMIN]);
        EXPECT_EQ(after.c_cc[VTIME], before.c_cc[VTIME]);
    }
};

// Rows and columns count from 1, as in the console. The whole cell text is compared, so an empty
// cell or an added combining character fails too.
void ExpectGlyph(const VtScreen& screen, int row, int col, char32_t glyph) {
    EXPECT_EQ(screen.Cell(row, col).chars, std::u32string(1, glyph))
        << "at " << row << "," << col << " expected U+" << std::hex << static_cast<uint32_t>(glyph);
}

// The screen the probe draws, cell by cell where it matters.
void ExpectBaseScreen(const VtScreen& screen, bool brightAsBold) {
    // Positions and colours mirror DrawBase in the probe, so the two must change together.
    // brightAsBold adds the check that colours 8 to 15 are also bold.
    struct Glyph {
        int col;
        char32_t glyph;
    };
    // "Box:" fills columns 1 to 4, so the probe's bytes start at column 5. They are code page 437:
    // byte 0xC9 must appear as U+2554 in column 5, 0xB0 as U+2591 in column 10 and 0x82 as U+00E9
    // in column 17.
    const Glyph row1[] = {{1, U'B'},       {5, U'\u2554'},  {6, U'\u2550'},  {8, U'\u2557'},
                          {10, U'\u2591'}, {11, U'\u2592'}, {12, U'\u2593'}, {13, U'\u2588'},
                          {14, U'\u2584'}, {15, U'\u2580'}, {17, U'\u00E9'}, {18, U'\u00FC'},
                          {19, U'\u00DF'}, {20, U'\u03C0'}, {21, U'\u221A'}, {22, U'\u00A3'}};
    for (const Glyph& g : row1) ExpectGlyph(screen, 1, g.col, g.glyph);

    // Row 10 holds the bytes 1 to 31, then 127, 0 and 255.
    const Glyph symbols[] = {{1, U'\u263A'},  {2, U'\u263B'},  {3, U'\u2665'},  {4, U'\u2666'},
                             {7, U'\u2022'},  {8, U'\u25D8'},  {9, U'\u25CB'},  {10, U'\u25D9'},
                             {12, U'\u2640'}, {13, U'\u266A'}, {16, U'\u25BA'}, {19, U'\u203C'},
                             {20, U'\u00B6'}, {27, U'\u2190'}, {28, U'\u221F'}, {31, U'\u25BC'},
                             {32, U'\u2302'}, {33, U' '},      {34, U' '}};
    // The probe fills its cells from index 0, so byte b from 1 to 31 lands in column b. Then 127
    // is in column 32, and 0 and 255, both shown as spaces, are in columns 33 and 34.
    for (const Glyph& g : symbols) ExpectGlyph(screen, 10, g.col, g.glyph);

    const int backgrounds[] = {0, 1, 4, 7};
    for (int i = 0; i < 4; ++i) {
        for (int fg = 0; fg < 16; ++fg) {
            SCOPED_TRACE(testing::Message() << "fg " << fg << " bg " << backgrounds[i]);
            VtCell cell = screen.Cell(3 + i, fg + 1);
            EXPECT_EQ(cell.chars, std::u32string(1, U'A' + fg));
            // The low three bits choose the colour and 8 makes it bright. Foreground 12 gives 12 &
            // 7 = 4, which maps to 1, plus 8 is 9; foreground 1 maps to 4.
            EXPECT_EQ(cell.fg, kPcToTerminal[fg & 7] + (fg >= 8 ? 8 : 0));
            EXPECT_EQ(cell.bg, kPcToTerminal[backgrounds[i]]);
            if (brightAsBold) {
                EXPECT_EQ(cell.bold, fg >= 8);
            }
            EXPECT_FALSE(cell.blink);
        }
    }

    // "Blink" is written with colour 16 + 14 and "Still" with 14, both on background 1. The 16
    // must add blinking and nothing else: 14 becomes 3 + 8 = 11 in both words, and background 1
    // becomes 4.
    for (int col = 1; col <= 10; ++col) {
        VtCell cell = screen.Cell(8, col);
        EXPECT_EQ(cell.blink, col <= 5) << col;
        EXPECT_EQ(cell.fg, 11) << col;  // yellow
        EXPECT_EQ(cell.bg, 4) << col;   // on blue
    }
    EXPECT_EQ(screen.RowText(8).substr(0, 10), "BlinkStill");

    // The status rows, the screen's last cell included, without a scroll.
    EXPECT_EQ(screen.RowText(24).substr(0, 80), std::string(79, '-') + "Y");
    EXPECT_EQ(screen.RowText(25).substr(0, 80), std::string(79, '=') + "Z");
    VtCell corner = screen.Cell(25, 80);
    EXPECT_EQ(corner.fg, 0);
    EXPECT_EQ(corner.bg, 7);
    // Had writing the last cell of row 25 scrolled the terminal, "Box:" would have left row 1.
    EXPECT_EQ(screen.RowText(1).substr(0, 4), "Box:");
}

class RenderE2eTest : public ::testing::Test {
   protected:
    void SetUp() override {
        // A build without the probe skips these tests instead of failing them; a skip in SetUp
        // keeps the test body from running.
        if (access(ProbeBinary("render_probe").c_str(), X_OK) != 0) GTEST_SKIP() << "render_probe not built";
    }
};

TEST_F(RenderE2eTest, DrawsGlyphsAndSixteenColours) {
    ProbeRun run("xterm-256color", "");
    ASSERT_TRUE(run.PumpUntil([&] {
        return run.StderrHas("ready") && run.screen->RowText(25).back() == 'Z';
    })) << ChildStderr(run.child);
    // The wait above looked for "ready", which "ready headless" would satisfy as well.
    EXPECT_TRUE(run.StderrHas("ready drawing"));
    ExpectBaseScreen(*run.screen, false);
    // The operator's own palette is never reset (OSC 104).
    EXPECT_EQ(run.received.find("\33]104"), std::string::npos);
    // The probe puts the cursor at row 12, column 33 after all its drawing, so it must not be left
    // where the last cell was written.
    EXPECT_EQ(run.screen->CursorRow(), 12);
    EXPECT_EQ(run.screen->CursorCol(), 33);
    EXPECT_TRUE(run.screen->CursorVisible());
    EXPECT_EQ(run.Quit(), 0);
    run.ExpectModesRestored();
}

TEST_F(RenderE2eTest, EightColourTerminalShowsBrightAsBold) {
    ProbeRun run("xterm", "");
    ASSERT_TRUE(run.PumpUntil([&] {
        return run.StderrHas("ready") && run.screen->RowText(25).back() == 'Z';
    })) << ChildStderr(run.child);
    ExpectBaseScreen(*run.screen, true);
    EXPECT_EQ(run.Quit(), 0);
    run.ExpectModesRestored();
}

TEST_F(RenderE2eTest, DecodesKeysInRawMode) {
    ProbeRun run("xterm-256color", "");
    ASSERT_TRUE(run.PumpUntil([&] { return run.StderrHas("ready"); })) << ChildStderr(run.child);
    struct Key {
        const char* name;
        std::string sent;
        std::string reported;
    };
    const std::vector<Key> keys = {
        {"F5", "\x1b[15~", "00 3f"},  {"Up", "\x1bOA", "00 48"},       {"Down", "\x1bOB", "00 50"},
        {"Left", "\x1bOD", "00 4b"},  {"Right", "\x1bOC", "00 4d"},    {"Home", "\x1bOH", "00 47"},
        {"End", "\x1bOF", "00 4f"},   {"PgUp", "\x1b[5~", "00 49"},    {"PgDn", "\x1b[6~", "00 51"},
        {"Ins", "\x1b[2~", "00 52"},  {"Del", "\x1b[3~", "00 53"},     {"F1", "\x1bOP", "00 3b"},
        {"F10", "\x1b[21~", "00 44"}, {"F11", "\x1b[23~", "00 85"},    {"F12", "\x1b[24~", "00 86"},
        {"Enter", "\r", "0d"},        {"Backspace 127", "\x7f", "08"}, {"Backspace 8", "\x08", "08"},
        {"Tab", "\t", "09"},          {"Ctrl-C", "\x03", "03"},        {"Ctrl-\\", "\x1c", "1c"},
        {"letter", "a", "61"},        {"e acute", "\xc3\xa9", "82"},   {"Esc", "\x1b", "1b"},
    };
    std::string expected;
    for (const Key& key : keys) {
        run.Send(key.sent);
        // The list grows from the first key, so a lost, doubled or extra report breaks the match
        // at the key that caused it.
        expected += "key " + key.reported + "\n";
        // One key at a time, as typed: the report shows which one went wrong.
        ASSERT_TRUE(run.PumpUntil([&] { return run.StderrHas(expected); }, 3000))
            << key.name << "\nreported so far:\n"
            << ChildStderr(run.child);
    }
    // Keys that arrive together are all taken, none left waiting in ncurses
    // while the probe sleeps.
    // (Esc and a letter leave the letter inside ncurses, not in the terminal.)
    run.Send("\x1b[15~\x1bOA\x1bx");
    // One write must give four reports. Esc directly followed by "x" counts as two keys, 1b and
    // 78.
    expected += "key 00 3f\nkey 00 48\nkey 1b\nkey 78\n";
    EXPECT_TRUE(run.PumpUntil([&] { return run.StderrHas(expected); }, 3000)) << ChildStderr(run.child);

    // Cleared so that a bell byte in earlier output, where it can also end a control sequence,
    // isn't taken for the answer to "b".
    run.received.clear();
    run.Send("b");
    EXPECT_TRUE(run.PumpUntil([&] { return run.received.find('\a') != std::string::npos; }, 3000))
        << "no bell on the terminal";
    EXPECT_EQ(run.Quit(), 0);
    run.ExpectModesRestored();
}

// F5 as the common terminals send it, whatever the terminal type lists.
TEST_F(RenderE2eTest, F5IsF5OnEveryTerminalType) {
    for (const char* term : {"xterm-256color", "linux", "vt220", "ansi"}) {
        SCOPED_TRACE(term);
        ProbeRun run(term, "");
        ASSERT_TRUE(run.PumpUntil([&] { return run.StderrHas("ready"); })) << ChildStderr(run.child);
        std::string expected;
        // xterm and the vt220 family, the Linux console, PuTTY's VT100+ and
        // SCO function keys.
        for (const char* f5 : {"\x1b[15~", "\x1b[[E", "\x1bOT", "\x1b[Q"}) {
            run.Send(f5);
            // The same line is added for each sequence, so the second needs two in a row, the
            // third three. An earlier F5 can't pass for a later one.
            expected += "key 00 3f\n";
            EXPECT_TRUE(run.PumpUntil([&] { return run.StderrHas(expected); }, 3000))
                << "sent ESC" << (f5 + 1) << "\nreported:\n"
                << ChildStderr(run.child);
        }
        EXPECT_EQ(run.Quit(), 0);
    }
}

TEST_F(RenderE2eTest, HiddenCursorIsHiddenAndShownAgainAtTheEnd) {
    ProbeRun run("xterm-256color", "hidden");
    ASSERT_TRUE(run.PumpUntil([&] { return run.StderrHas("ready"); })) << ChildStderr(run.child);
    // The report can be seen before the hiding sequence has been read, hence a second wait. Its
    // result is not used because the check below decides.
    run.PumpUntil([&] { return !run.screen->CursorVisible(); }, 2000);
    EXPECT_FALSE(run.screen->CursorVisible());
    EXPECT_EQ(run.Quit(), 0);
    EXPECT_TRUE(run.screen->CursorVisible());
}

TEST_F(RenderE2eTest, ScrollingMovesOnlyTheWindow) {
    ProbeRun run("xterm-256color", "scroll");
    ASSERT_TRUE(run.PumpUntil([&] {
        return run.StderrHas("ready") && run.screen->RowText(22).substr(0, 7) == "line 60";
    })) << ChildStderr(run.child);
    for (int row = 1; row <= 22; ++row) {
        std::string text = "line " + std::to_string(38 + row);
        EXPECT_EQ(run.screen->RowText(row), text + std::string(80 - text.size(), ' ')) << row;
    }
    // Left blank by that last new line. The two rows below are outside the window and must keep
    // their text through all the scrolling.
    EXPECT_EQ(run.screen->RowText(23), std::string(80, ' '));
    EXPECT_EQ(run.screen->RowText(24), std::string(79, '-') + "Y");
    EXPECT_EQ(run.screen->RowText(25), std::string(79, '=') + "Z");
    EXPECT_EQ(run.Quit(), 0);
}

TEST_F(RenderE2eTest, LargerTerminalShowsTheScreenTopLeft) {
    ProbeRun run("xterm-256color", "", 30, 100, 30, 100);
    ASSERT_TRUE(run.PumpUntil([&] {
        return run.StderrHas("ready") && run.screen->Cell(25, 80).chars == U"Z";
    })) << ChildStderr(run.child);
    ExpectBaseScreen(*run.screen, false);
    for (int row = 1; row <= 30; ++row) {
        std::string text = run.screen->RowText(row);
        // Row text is 100 characters wide here, so the last 20 are columns 81 to 100, to the right
        // of the console.
        EXPECT_EQ(text.substr(text.size() - 20), std::string(20, ' ')) << row;
    }
    EXPECT_EQ(run.screen->RowText(28), std::string(100, ' '));
    EXPECT_EQ(run.Quit(), 0);
}

TEST_F(RenderE2eTest, ResizeRedrawsTheScreen) {
    // Starts on a terminal too small for the screen, then grows it.
    ProbeRun run("xterm-256color", "", 20, 60);
    ASSERT_TRUE(run.PumpUntil([&] { return run.StderrHas("ready"); })) << ChildStderr(run.child);
    // The condition is never true, so this collects output for the full 300 ms. It gives a wrongly
    // drawn screen time to show up before row 24 is checked to be blank.
    run.PumpUntil([] { return false; }, 300);
    EXPECT_EQ(run.screen->RowText(24), std::string(80, ' '));
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    ASSERT_EQ(ioctl(run.pty.master, TIOCSWINSZ, &size), 0);
    // The probe notices the new size when it next reads the keyboard.
    run.Send("a");
    ASSERT_TRUE(run.PumpUntil([&] { return run.screen->Cell(25, 80).chars == U"Z"; }))
        << ChildStderr(run.child);
    ExpectBaseScreen(*run.screen, false);
    EXPECT_EQ(run.Quit(), 0);
}

TEST_F(RenderE2eTest, SignalEndRestoresTheTerminal) {
    ProbeRun run("xterm-256color", "hidden");
    ASSERT_TRUE(run.PumpUntil([&] { return run.StderrHas("ready"); })) << ChildStderr(run.child);
    run.PumpUntil([&] { return !run.screen->CursorVisible(); }, 2000);
    // The probe gets no key here, so Quit can't be used; the steps below do its waiting and final
    // reading instead.
    kill(run.child.pid, SIGTERM);
    int code = WaitChild(run.child, kTimeoutMs);
    run.screen->Feed(ReadQuiet(run.pty.master, 50, 1000));
    run.child.pid = -1;
    EXPECT_NE(code, -1);
    EXPECT_NE(code, 0);
    run.ExpectModesRestored();
    EXPECT_TRUE(run.screen->CursorVisible());
    // Back on the terminal's main screen, which never showed the console.
    EXPECT_EQ(run.screen->RowText(1).substr(0, 4), "    ");
}

TEST_F(RenderE2eTest, StopGivesTheTerminalBackAndContinueDrawsAgain) {
    ProbeRun run("xterm-256color", "hidden");
    ASSERT_TRUE(run.PumpUntil([&] { return run.StderrHas("ready"); })) << ChildStderr(run.child);
    run.PumpUntil([&] { return !run.screen->CursorVisible(); }, 2000);
    kill(run.child.pid, SIGTSTP);
    bool stopped = false;
    run.PumpUntil([&] {
        int status = 0;
        // WUNTRACED reports a stop as well as an end, and WNOHANG returns at once so that the pump
        // keeps reading the terminal. A stop is reported just once, which works because PumpUntil
        // doesn't call the condition again after it returns true.
        stopped = waitpid(run.child.pid, &status, WUNTRACED | WNOHANG) == run.child.pid && WIFSTOPPED(status);
        return stopped;
    });
    ASSERT_TRUE(stopped) << "the probe did not stop";
    run.screen->Feed(ReadQuiet(run.pty.master, 50, 1000));
    // The probe is still alive but stopped, and the terminal must already be as a shell would need
    // it.
    run.ExpectModesRestored();
    EXPECT_TRUE(run.screen->CursorVisible());
    EXPECT_EQ(run.screen->RowText(1).substr(0, 4), "    ");

    kill(run.child.pid, SIGCONT);
    // Row 1 was blank just before, so finding both "Box:" and the "Z" in the last cell means the
    // screen was drawn anew.
    EXPECT_TRUE(run.PumpUntil([&] {
        return run.screen->RowText(1).substr(0, 4) == "Box:" && run.screen->Cell(25, 80).chars == U"Z";
    })) << "not drawn again after the continue";
    ExpectBaseScreen(*run.screen, false);
    EXPECT_FALSE(run.screen->CursorVisible());
    // Shows that key reading is back too: with line editing on, the sequence would wait in the
    // terminal for a line end.
    run.Send("\x1b[15~");
    EXPECT_TRUE(run.PumpUntil([&] { return run.StderrHas("key 00 3f\n"); }, 3000)) << ChildStderr(run.child);
    EXPECT_EQ(run.Quit(), 0);
    run.ExpectModesRestored();
}

TEST_F(RenderE2eTest, WithoutATerminalNothingIsDrawn) {
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    SpawnOptions options;
    options.argv = {ProbeBinary("render_probe")};
    options.env = {"TERM=xterm-256color"};
    options.stdoutFd = out[1];
    Child child = Spawn(options);
    // With the parent's write end closed, reading the pipe can reach its end once the probe has
    // exited.
    close(out[1]);
    EXPECT_EQ(WaitChild(child, kTimeoutMs), 0);
    EXPECT_EQ(ReadQuiet(out[0], 50, 1000), "");
    close(out[0]);
    EXPECT_NE(ChildStderr(child).find("ready headless"), std::string::npos) << ChildStderr(child);
}

TEST_F(RenderE2eTest, TerminalThatCannotBeDrawnOnIsToldAndLeftAlone) {
    struct Case {
        const char* term;
        const char* message;
    };
    // The first type has no terminal description at all; the second has one, but without cursor
    // placement. Each must give its own message.
    const Case cases[] = {
        {"no-such-terminal", "local screen not drawn: unknown terminal type no-such-terminal\n"},
        {"dumb", "local screen not drawn: terminal type dumb cannot place the cursor\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.term);
        ProbeRun run(c.term, "");
        // No "q" is needed: without an active screen the probe exits with 0 right after its "ready
        // headless" report.
        int code = WaitChild(run.child, kTimeoutMs);
        std::string err = ChildStderr(run.child);
        run.child.pid = -1;
        EXPECT_EQ(code, 0);
        // Not one byte may reach the terminal, not even a sequence that sets it up or resets it.
        EXPECT_EQ(ReadQuiet(run.pty.master, 50, 500), "");
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
        EXPECT_NE(err.find("ready headless"), std::string::npos) << err;
        run.ExpectModesRestored();
    }
}

}  // namespace
