// The bulletin door with DOOR_CHARSET=auto against real terminal emulators
// on the caller's line: a UTF-8 one, one that shows each byte in a column of
// its own, one that never answers, and a caller without ANSI. The operator's
// screen is drawn on a second pty and read back, so that what a UTF-8 caller
// sees can be set beside it.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>
#include <vterm.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "tests/reliability/door_run.h"
#include "tests/support/drop_text.h"
#include "tests/support/files_text.h"
#include "tests/support/pty_process.h"
#include "tests/support/timing.h"
#include "tests/support/vterm_screen.h"

namespace {

constexpr int kWaitMs = 10000;
constexpr int kCallerRows = 23;  // as tall as the operator's text window
const std::string kProbe = "\r\x1b[6n\xc3\xa9\x1b[6n";
const std::string kProbeErase = "\r  \r";
const std::string kPressKey = "Press a key";

enum class Terminal { Utf8, BytePerColumn, Silent, NoAnsi };

// A terminal on the master side of the caller's pty: libvterm, answering the
// door's cursor questions unless it is silent.
struct CallerTerminal {
    VTerm* vt = nullptr;
    VTermScreen* screen = nullptr;
    bool answers = true;

    CallerTerminal(bool utf8, bool answer) : answers(answer) {
        vt = vterm_new(kCallerRows, 80);
        vterm_set_utf8(vt, utf8 ? 1 : 0);
        screen = vterm_obtain_screen(vt);
        vterm_screen_reset(screen, 1);
    }
    ~CallerTerminal() { vterm_free(vt); }
    CallerTerminal(const CallerTerminal&) = delete;
    CallerTerminal& operator=(const CallerTerminal&) = delete;

    void Feed(const std::string& bytes, int fd) {
        vterm_input_write(vt, bytes.data(), bytes.size());
        char out[256];
        size_t n;
        while ((n = vterm_output_read(vt, out, sizeof out)) > 0) {
            if (answers && write(fd, out, n) != static_cast<ssize_t>(n)) return;
        }
    }
    char32_t CharAt(int row, int col) const {
        VTermScreenCell cell;
        if (!vterm_screen_get_cell(screen, VTermPos{row - 1, col - 1}, &cell)) return 0;
        return cell.chars[0] == 0 ? U' ' : static_cast<char32_t>(cell.chars[0]);
    }
};

class CharsetE2eTest : public ::testing::Test {
   protected:
    void SetUp() override {
        dir_ = MakeTempDir();
        std::filesystem::copy(ExamplesDir() + "/bulletin", dir_, std::filesystem::copy_options::recursive);
        line_ = OpenRawPty(kCallerRows, 80);
    }
    void TearDown() override {
        if (door_.pid > 0) WaitChild(door_, 1);
        ClosePty(line_);
        ClosePty(operator_);
        std::filesystem::remove_all(dir_);
    }

    void Start(bool ansi) {
        WriteWholeFile(dir_ + "/CALLER.DRP", Layout1DropText({.ansi = ansi}));
        WriteWholeFile(dir_ + "/e2e.cfg",
                       "CALLER.DRP\n1\n3\n4\n38400\n5\n60\nBULLETIN.ANS\nBULLETIN.TXT\nN\n0\n");
        operator_ = OpenRawPty(25, 80);
        SpawnOptions options;
        options.argv = {BulletinBinary(), "e2e.cfg"};
        options.env = {"DOOR_COM1=" + line_.slaveName, "DOOR_CHARSET=auto", "TERM=xterm-256color"};
        options.cwd = dir_;
        options.stdinFd = operator_.slave;
        options.stdoutFd = operator_.slave;
        options.controllingTty = operator_.slave;
        door_ = Spawn(options);
        close(operator_.slave);
        operator_.slave = -1;
    }

    // Reads the caller's line into the terminal until needle has arrived at
    // or after from.
    bool CallerReadsUntil(CallerTerminal& terminal, const std::string& needle, size_t from = 0) {
        int64_t deadline = NowMs() + kWaitMs;
        while (received_.find(needle, from) == std::string::npos && NowMs() < deadline) {
            pollfd p = {line_.master, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            char buffer[4096];
            ssize_t n = read(line_.master, buffer, sizeof buffer);
            if (n <= 0) continue;
            std::string bytes(buffer, static_cast<size_t>(n));
            received_ += bytes;
            terminal.Feed(bytes, line_.master);
        }
        return received_.find(needle, from) != std::string::npos;
    }

    std::string dir_;
    PtyPair line_, operator_;
    Child door_;
    std::string received_;
};

}  // namespace

TEST_F(CharsetE2eTest, AutoChoosesByWhatTheTerminalAnswers) {
    struct Case {
        const char* name;
        Terminal terminal;
        bool utf8;  // the door should choose UTF-8
    };
    const Case cases[] = {
        {"UTF-8 terminal", Terminal::Utf8, true},
        {"one byte per column", Terminal::BytePerColumn, false},
        {"never answers", Terminal::Silent, false},
        {"caller without ANSI", Terminal::NoAnsi, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        received_.clear();
        bool ansi = c.terminal != Terminal::NoAnsi;
        CallerTerminal terminal(c.terminal != Terminal::BytePerColumn, c.terminal != Terminal::Silent);
        int64_t start = NowMs();
        Start(ansi);
        ASSERT_TRUE(CallerReadsUntil(terminal, kPressKey)) << ChildStderr(door_);
        ASSERT_TRUE(CallerReadsUntil(terminal, "]", received_.find(kPressKey)));
        int64_t tookMs = NowMs() - start;

        // What the door asked, and what came after it.
        std::string after = received_;
        if (ansi) {
            ASSERT_EQ(received_.rfind(kProbe + kProbeErase, 0), 0u)
                << testing::PrintToString(received_.substr(0, 40));
            after = received_.substr(kProbe.size() + kProbeErase.size());
            EXPECT_EQ(after.rfind(c.utf8 ? "\x1b[0m\f\x1b[2J\x1b[H" : "\x1b[0m\f", 0), 0u);
        } else {
            EXPECT_EQ(received_.find("\x1b[6n"), std::string::npos) << "a caller without ANSI was asked";
        }
        if (c.terminal == Terminal::Silent) {
            EXPECT_GE(tookMs, 900) << "the door gave up on the answer before its time";
        }
        EXPECT_EQ(after.find("\x1b[6n"), std::string::npos);
        if (!c.utf8) {
            // The bulletin's bytes exactly as the file holds them.
            std::string file = ReadWholeFile(dir_ + (ansi ? "/BULLETIN.ANS" : "/BULLETIN.TXT"));
            EXPECT_NE(after.find("\f" + file), std::string::npos)
                << "the bulletin reached the caller changed";
        } else {
            // Every cell of the caller's screen is the operator's.
            VtScreen operatorScreen;
            int64_t deadline = NowMs() + kWaitMs;
            while (NowMs() < deadline) {
                operatorScreen.Feed(ReadQuiet(operator_.master, 200, 1000));
                if (operatorScreen.RowText(23).find(kPressKey) != std::string::npos) break;
            }
            int differ = 0;
            for (int row = 1; row <= kCallerRows; ++row)
                for (int col = 1; col <= 80; ++col)
                    if (terminal.CharAt(row, col) != operatorScreen.Cell(row, col).chars[0] && ++differ <= 3)
                        ADD_FAILURE() << "row " << row << " col " << col << ": caller U+" << std::hex
                                      << uint32_t(terminal.CharAt(row, col)) << ", operator U+"
                                      << uint32_t(operatorScreen.Cell(row, col).chars[0]);
            EXPECT_EQ(differ, 0);
        }

        // The door waits for a key of the caller's, not for an answer of the
        // terminal's. It throws away what came before it rests at the prompt.
        ASSERT_TRUE(reliability::WaitUntilResting(door_.pid)) << "the door never waited for a key";
        ASSERT_EQ(write(line_.master, "x", 1), 1);
        EXPECT_EQ(WaitChild(door_, kWaitMs), 0) << ChildStderr(door_);
        door_.pid = -1;
    }
}
