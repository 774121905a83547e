// The bulletin door on the operator's real terminal, whatever that terminal
// is and does: F5 on every common terminal type (in tmux panes), terminals
// smaller than the PC screen, a terminal that hangs up without a hang-up
// signal, one that stops reading, and a caller whose name holds control bytes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/reliability/door_run.h"
#include "tests/support/vterm_screen.h"

namespace {

using namespace reliability;

constexpr const char* kTmux = "/usr/bin/tmux";
constexpr int kEndMs = 2000;  // an end the door must make at once takes well under this

const std::string kEsc = "\x1b";

// A program's standard output, for the tmux commands.
std::string RunTool(const std::vector<std::string>& argv) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return "";
    SpawnOptions options;
    options.argv = argv;
    options.env = {"LC_ALL=C.UTF-8", "TMUX"};  // a server of its own even when run inside tmux
    options.stdoutFd = out[1];
    Child child = Spawn(options);
    close(out[1]);
    std::string text;
    char chunk[4096];
    for (ssize_t n; (n = read(out[0], chunk, sizeof chunk)) != 0;) {
        if (n > 0)
            text.append(chunk, static_cast<size_t>(n));
        else if (errno != EINTR)
            break;
    }
    close(out[0]);
    WaitChild(child, 5000);
    return text;
}

// A text's characters, one per terminal cell.
std::u32string Utf8Cells(const std::string& text) {
    std::u32string cells;
    for (size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        int extra = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
        char32_t code = extra == 0 ? c : c & (0x3F >> extra);
        for (int k = 1; k <= extra && i + k < text.size(); ++k) code = (code << 6) | (text[i + k] & 0x3F);
        cells.push_back(code);
        i += 1 + extra;
    }
    return cells;
}

std::string Utf8(const std::u32string& cells) {
    std::string text;
    for (char32_t c : cells) {
        if (c < 0x80) {
            text += static_cast<char>(c);
        } else if (c < 0x800) {
            text += static_cast<char>(0xC0 | (c >> 6));
            text += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            text += static_cast<char>(0xE0 | (c >> 12));
            text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            text += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return text;
}

// A tmux server of the test's own, with one detached pane running a command.
class TmuxPane {
   public:
    TmuxPane(const std::string& term, int rows, int cols, const std::string& command) {
        static int serial = 0;
        socket_ = "doorkit-screen-" + std::to_string(getpid()) + "-" + std::to_string(++serial);
        RunTool({kTmux,
                 "-L",
                 socket_,
                 "-f",
                 "/dev/null",
                 "start-server",
                 ";",
                 "set",
                 "-g",
                 "default-terminal",
                 term,
                 ";",
                 "set",
                 "-g",
                 "remain-on-exit",
                 "off",
                 ";",
                 "new-session",
                 "-d",
                 "-s",
                 "door",
                 "-x",
                 std::to_string(cols),
                 "-y",
                 std::to_string(rows),
                 command});
    }
    ~TmuxPane() { RunTool({kTmux, "-L", socket_, "kill-server"}); }
    TmuxPane(const TmuxPane&) = delete;
    TmuxPane& operator=(const TmuxPane&) = delete;

    // The pane's rows as it shows them, every cell (trailing blanks kept).
    std::vector<std::u32string> Rows() {
        std::istringstream text(RunTool({kTmux, "-L", socket_, "capture-pane", "-p", "-N", "-t", "door"}));
        std::vector<std::u32string> rows;
        for (std::string line; std::getline(text, line);) rows.push_back(Utf8Cells(line));
        return rows;
    }
    pid_t ShellPid() {
        return static_cast<pid_t>(
            std::atoi(RunTool({kTmux, "-L", socket_, "display", "-p", "-t", "door", "#{pane_pid}"}).c_str()));
    }
    void SendKeys(const std::string& key) { RunTool({kTmux, "-L", socket_, "send-keys", "-t", "door", key}); }
    // Bytes typed as they are, each given in hexadecimal ("1b").
    void SendBytes(const std::vector<std::string>& hex) {
        std::vector<std::string> argv = {kTmux, "-L", socket_, "send-keys", "-t", "door", "-H"};
        argv.insert(argv.end(), hex.begin(), hex.end());
        RunTool(argv);
    }
    void Resize(int rows, int cols) {
        RunTool({kTmux, "-L", socket_, "resize-window", "-t", "door", "-x", std::to_string(cols), "-y",
                 std::to_string(rows)});
    }

   private:
    std::string socket_;
};

// The first child of a process (the door under the pane's shell).
pid_t ChildOf(pid_t parent) {
    for (int64_t until = NowMs() + 3000; NowMs() < until; usleep(10000)) {
        std::string id = std::to_string(parent);
        std::istringstream children(ReadWholeFile("/proc/" + id + "/task/" + id + "/children"));
        pid_t child = 0;
        if (children >> child) return child;
    }
    return -1;
}

// A sample installation for one caller with a short bulletin and the key
// prompt after it.
void InstallShortSession(const Installation& site, const std::string& name = "JANE CALLER",
                         const std::string& location = "Quiet Cove") {
    site.Write("news.txt", NumberedBulletin(30));
    site.Write("door.cfg", Layout1Config("caller.drp", "news.txt", "news.txt", "N", "0"));
    site.Write("caller.drp", Layout1DropText({.port = "COM1:", .name = name, .location = location}));
}

class OperatorScreenE2eTest : public ::testing::Test {
   protected:
    void SetUp() override {
        if (access(BulletinBinary().c_str(), X_OK) != 0) GTEST_SKIP() << "bulletin not built";
    }
    bool HaveTmux() { return access(kTmux, X_OK) == 0; }
};

// A door in a tmux pane, its caller on a pty the test holds.
struct PaneRun {
    Installation site;
    PtyPair caller = OpenRawPty();
    std::string received;
    std::unique_ptr<TmuxPane> pane;

    void Start(const std::string& term, int rows, int cols) {
        std::string command = "cd " + site.dir + " && DOOR_COM1=" + caller.slaveName + " " +
                              BulletinBinary() + " door.cfg; echo $? > " + site.Path("exit.txt");
        pane = std::make_unique<TmuxPane>(term, rows, cols, command);
    }
    ~PaneRun() { ClosePty(caller); }
    // The door's exit status once it has ended, or -1.
    int ExitStatus(int timeoutMs) {
        for (int64_t until = NowMs() + timeoutMs; NowMs() < until; usleep(10000)) {
            std::string text = site.Has("exit.txt") ? site.Read("exit.txt") : "";
            if (!text.empty() && text.back() == '\n') return std::atoi(text.c_str());
            std::string drained;
            ReadUntil(caller.master, drained, "\x01never", 1);
        }
        return -1;
    }
    // Waits for a prompt at the caller and for the pane's status row.
    bool AtPrompt(const std::u32string& statusText, const std::string& prompt = "Press a key") {
        if (!ReadUntil(caller.master, received, prompt, 5000)) return false;
        std::u32string shownPrompt = Utf8Cells(prompt);
        for (int64_t until = NowMs() + 5000; NowMs() < until; usleep(20000)) {
            std::vector<std::u32string> rows = pane->Rows();
            bool prompted = false;
            for (const std::u32string& row : rows)
                prompted = prompted || row.find(shownPrompt) != std::u32string::npos;
            if (prompted && rows.back().find(statusText) != std::u32string::npos) return true;
        }
        return false;
    }
};

TEST_F(OperatorScreenE2eTest, F5KicksTheCallerOnEveryCommonTerminalType) {
    if (!HaveTmux()) GTEST_SKIP() << "tmux not installed";
    for (const char* term : {"xterm-256color", "screen", "linux", "vt220", "ansi"}) {
        SCOPED_TRACE(term);
        PaneRun run;
        // The more-prompt, which takes nothing but Enter and S: the bytes of
        // an F5 the door does not know would leave it waiting there.
        run.site.Write("news.txt", NumberedBulletin(60));
        run.site.Write("door.cfg", Layout1Config("caller.drp", "news.txt", "news.txt", "Y", "0"));
        run.site.Write("caller.drp", Layout1DropText({.port = "COM1:"}));
        run.Start(term, 25, 80);
        ASSERT_TRUE(run.AtPrompt(U"F5 to kick", "for More")) << "caller got: " << run.received;
        pid_t door = ChildOf(run.pane->ShellPid());
        ASSERT_GT(door, 0);
        EXPECT_TRUE(WaitUntilResting(door));
        run.pane->SendKeys("F5");
        EXPECT_EQ(run.ExitStatus(5000), 0) << "F5 not taken";
        EXPECT_EQ(run.received.find("Line 0023"), std::string::npos) << "the bulletin went on";
        EXPECT_EQ(LogErrors(run.site.Has("error.log") ? run.site.Read("error.log") : ""),
                  std::vector<std::string>{})
            << "a kick is not an error";
    }
}

// F5 as PuTTY sends it in its VT100+ (ESC O T) and SCO (ESC [ Q)
// function-key modes, with the terminal types PuTTY and tmux claim.
TEST_F(OperatorScreenE2eTest, F5InPuttysOtherFunctionKeyModesKicks) {
    if (!HaveTmux()) GTEST_SKIP() << "tmux not installed";
    for (const char* term : {"xterm-256color", "screen"}) {
        for (const std::vector<std::string>& f5 :
             {std::vector<std::string>{"1b", "4f", "54"}, std::vector<std::string>{"1b", "5b", "51"}}) {
            SCOPED_TRACE(std::string(term) + ": " + f5[0] + " " + f5[1] + " " + f5[2]);
            PaneRun run;
            // The more-prompt, which takes nothing but Enter and S.
            run.site.Write("news.txt", NumberedBulletin(60));
            run.site.Write("door.cfg", Layout1Config("caller.drp", "news.txt", "news.txt", "Y", "0"));
            run.site.Write("caller.drp", Layout1DropText({.port = "COM1:"}));
            run.Start(term, 25, 80);
            ASSERT_TRUE(run.AtPrompt(U"F5 to kick", "for More")) << "caller got: " << run.received;
            pid_t door = ChildOf(run.pane->ShellPid());
            ASSERT_GT(door, 0);
            EXPECT_TRUE(WaitUntilResting(door));
            run.pane->SendBytes(f5);
            EXPECT_EQ(run.ExitStatus(5000), 0) << "F5 not taken";
            EXPECT_EQ(run.received.find("Line 0023"), std::string::npos) << "the bulletin went on";
        }
    }
}

// A cell of a pane's row, or a blank past its end.
char32_t CellAt(const std::u32string& row, size_t col) { return col < row.size() ? row[col] : U' '; }

// Row 24's "Time In" may read a minute apart in two runs.
std::u32string WithoutTimeIn(std::u32string row) {
    for (size_t col = 74; col < 79 && col < row.size(); ++col) row[col] = U'?';
    return row;
}

TEST_F(OperatorScreenE2eTest, SmallTerminalsKeepTheStatusRowsAndGrowBackWhole) {
    if (!HaveTmux()) GTEST_SKIP() << "tmux not installed";
    // What a full-size terminal shows at the prompt.
    std::vector<std::u32string> whole;
    {
        PaneRun run;
        InstallShortSession(run.site);
        run.Start("xterm-256color", 25, 80);
        ASSERT_TRUE(run.AtPrompt(U"Minutes Left: 44"));
        whole = run.pane->Rows();
        ASSERT_EQ(whole.size(), 25u);
        ASSERT_EQ(write(run.caller.master, "x", 1), 1);
        ASSERT_EQ(run.ExitStatus(5000), 0);
    }
    whole[23] = WithoutTimeIn(whole[23]);

    struct Size {
        int rows, cols;
        char32_t marker;  // in the top right corner: what is cut
    };
    for (Size size : {Size{24, 80, U'^'}, Size{20, 60, U'+'}, Size{25, 60, U'>'}}) {
        SCOPED_TRACE(std::to_string(size.cols) + " x " + std::to_string(size.rows));
        PaneRun run;
        InstallShortSession(run.site);
        run.Start("xterm-256color", size.rows, size.cols);
        ASSERT_TRUE(run.AtPrompt(U"F5 to kick"));
        std::vector<std::u32string> shown = run.pane->Rows();
        ASSERT_EQ(shown.size(), static_cast<size_t>(size.rows));
        shown[size.rows - 2] = WithoutTimeIn(shown[size.rows - 2]);
        // The bottom of the PC screen, the status rows last; its left part.
        int cut = 25 - size.rows;
        for (int row = 0; row < size.rows; ++row) {
            for (int col = 0; col < size.cols; ++col) {
                char32_t want =
                    row == 0 && col == size.cols - 1 ? size.marker : CellAt(whole[row + cut], col);
                ASSERT_EQ(CellAt(shown[row], col), want)
                    << "row " << row + 1 << " col " << col + 1 << ": " << Utf8(shown[row]);
            }
        }

        // Back to the full size: the whole screen again, no marker.
        run.pane->Resize(25, 80);
        std::vector<std::u32string> grown;
        for (int64_t until = NowMs() + 5000; NowMs() < until; usleep(20000)) {
            grown = run.pane->Rows();
            if (grown.size() == 25) grown[23] = WithoutTimeIn(grown[23]);
            if (grown == whole) break;
        }
        ASSERT_EQ(grown.size(), 25u);
        for (int row = 0; row < 25; ++row) EXPECT_EQ(Utf8(grown[row]), Utf8(whole[row])) << "row " << row + 1;

        ASSERT_EQ(write(run.caller.master, "x", 1), 1);
        EXPECT_EQ(run.ExitStatus(5000), 0);
    }
}

// The door on a pty the test holds as the operator's terminal, started as the
// spawn options say, its caller on a second pty.
struct TerminalRun {
    Installation site;
    PtyPair caller = OpenRawPty();
    PtyPair terminal = OpenRawPty();
    Child child;
    std::string received;

    ~TerminalRun() {
        if (child.pid > 0) WaitChild(child, 100);
        ClosePty(caller);
        ClosePty(terminal);
    }
    SpawnOptions Options(std::vector<std::string> argv) {
        SpawnOptions options;
        options.argv = std::move(argv);
        options.cwd = site.dir;
        options.env = {"TERM=xterm-256color", "DOOR_COM1=" + caller.slaveName, "LINES", "COLUMNS"};
        options.stdinFd = terminal.slave;
        options.stdoutFd = terminal.slave;
        return options;
    }
    void Start(const SpawnOptions& options) {
        child = Spawn(options);
        close(terminal.slave);
        terminal.slave = -1;
    }
    void Resize(int rows, int cols) {
        winsize size{};
        size.ws_row = static_cast<unsigned short>(rows);
        size.ws_col = static_cast<unsigned short>(cols);
        ioctl(terminal.master, TIOCSWINSZ, &size);
    }
    // Ends the door and measures how long that took.
    int EndWithin(int timeoutMs, int64_t& tookMs) {
        int64_t from = NowMs();
        int code = WaitChild(child, timeoutMs);
        tookMs = NowMs() - from;
        child.pid = -1;
        return code;
    }
};

// The operator's terminal goes away while the door waits at its prompt, and
// no hang-up signal tells the door: it rests headless, and the caller still
// ends the session with a key. A local session has no caller left: it ends
// as the hang-up signal would have ended it.
TEST_F(OperatorScreenE2eTest, TerminalGoneWithoutAHangUpSignalLeavesTheDoorResting) {
    struct Case {
        const char* name;
        bool ignoreHangUp;  // the terminal is the door's own, SIGHUP ignored
        bool local;         // no configuration: the operator is the caller
    };
    const Case cases[] = {{"door in a session of its own", false, false},
                          {"SIGHUP ignored", true, false},
                          {"local session", false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TerminalRun run;
        InstallShortSession(run.site);
        std::string config = c.local ? "" : "door.cfg";
        SpawnOptions options;
        if (c.ignoreHangUp) {
            options =
                run.Options({"/bin/sh", "-c", "trap '' HUP; exec \"$0\" \"$1\"", BulletinBinary(), config});
            options.controllingTty = run.terminal.slave;
        } else {
            options = run.Options({"/usr/bin/setsid", BulletinBinary()});
            if (!c.local) options.argv.push_back(config);
        }
        run.Start(options);
        std::string drawn;
        ASSERT_TRUE(ReadUntil(run.terminal.master, drawn, c.local ? "Press a key" : "F5 to kick", 5000))
            << ChildStderr(run.child);
        if (!c.local) {
            ASSERT_TRUE(ReadUntil(run.caller.master, run.received, "Press a key", 5000)) << run.received;
        }
        ASSERT_TRUE(WaitUntilResting(run.child.pid));

        close(run.terminal.master);
        run.terminal.master = -1;
        int64_t took = 0;
        if (c.local) {
            EXPECT_EQ(run.EndWithin(5000, took), 128 + SIGHUP) << ChildStderr(run.child);
            EXPECT_LT(took, kEndMs);
            continue;
        }
        usleep(300 * 1000);
        int64_t cpuBefore = ProcessCpuMs(run.child.pid);
        usleep(2000 * 1000);
        int64_t cpu = ProcessCpuMs(run.child.pid) - cpuBefore;
        ASSERT_GE(cpuBefore, 0) << "the door ended when its terminal went: " << ChildStderr(run.child);
        EXPECT_LT(cpu, 50) << "CPU ms over 2 s with the terminal gone";

        ASSERT_TRUE(WaitUntilResting(run.child.pid));
        ASSERT_EQ(write(run.caller.master, "x", 1), 1);
        EXPECT_EQ(run.EndWithin(5000, took), 0) << ChildStderr(run.child);
        EXPECT_LT(took, kEndMs);
        EXPECT_EQ(LogErrors(run.site.Read("error.log")), std::vector<std::string>{});
    }
}

// A bulletin that makes large frames: every character in a colour of its own.
std::string ColourfulBulletin() {
    std::string text;
    for (int line = 0; text.size() < 58000; ++line) {
        for (int col = 0; col < 78; ++col)
            text +=
                kEsc + "[" + std::to_string(31 + (line + col) % 7) + "m" + static_cast<char>('A' + col % 26);
        text += "\r\n";
    }
    return text;
}

// The operator's terminal stops reading (a dead ssh session, a paused
// terminal) for ten seconds: the caller's session goes on at full speed, and
// the caller's key, a hang-up and SIGTERM each end the door at once; a
// terminal that reads again gets the whole screen as it is by then.
TEST_F(OperatorScreenE2eTest, TerminalThatStopsReadingHoldsNothingUp) {
    enum class End { CallerKey, HangUp, Terminate, ReadAgain };
    struct Case {
        const char* name;
        End end;
    };
    const Case cases[] = {{"caller's key", End::CallerKey},
                          {"caller hangs up", End::HangUp},
                          {"SIGTERM", End::Terminate},
                          {"terminal reads again", End::ReadAgain}};
    constexpr int64_t kStallMs = 10000;
    const std::string bulletin = ColourfulBulletin();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TerminalRun run;
        run.site.Write("news.ans", bulletin);
        run.site.Write("door.cfg", Layout1Config("caller.drp", "news.ans", "news.ans", "N", "0"));
        run.site.Write("caller.drp", Layout1DropText({.port = "COM1:"}));
        SpawnOptions options = run.Options({BulletinBinary(), "door.cfg"});
        options.controllingTty = run.terminal.slave;
        int64_t started = NowMs();
        run.Start(options);

        // Nobody reads the operator's terminal; it changes size twice meanwhile.
        ASSERT_TRUE(ReadUntil(run.caller.master, run.received, kEsc + "[3", 5000));
        run.Resize(24, 80);
        ASSERT_TRUE(ReadUntil(run.caller.master, run.received, "Press a key", kStallMs - 2000))
            << "bulletin held up";
        int64_t bulletinMs = NowMs() - started;
        EXPECT_LT(bulletinMs, kStallMs / 2) << "the caller's bulletin waited for the operator's terminal";
        EXPECT_NE(run.received.find(bulletin.substr(bulletin.size() - 500)), std::string::npos);
        run.Resize(25, 80);
        ASSERT_TRUE(WaitUntilResting(run.child.pid));

        int64_t took = 0;
        switch (c.end) {
            case End::CallerKey:
                ASSERT_EQ(write(run.caller.master, "x", 1), 1);
                EXPECT_EQ(run.EndWithin(5000, took), 0) << ChildStderr(run.child);
                EXPECT_LT(took, kEndMs);
                break;
            case End::HangUp:
                close(run.caller.master);
                run.caller.master = -1;
                EXPECT_EQ(run.EndWithin(5000, took), 0) << ChildStderr(run.child);
                EXPECT_LT(took, kEndMs);
                EXPECT_EQ(LogErrors(run.site.Read("error.log")), std::vector<std::string>{"no carrier"});
                break;
            case End::Terminate:
                kill(run.child.pid, SIGTERM);
                EXPECT_EQ(run.EndWithin(5000, took), 128 + SIGTERM) << ChildStderr(run.child);
                EXPECT_LT(took, kEndMs);
                break;
            case End::ReadAgain: {
                usleep(static_cast<useconds_t>(std::max<int64_t>(0, started + kStallMs - NowMs())) * 1000);
                ASSERT_EQ(waitpid(run.child.pid, nullptr, WNOHANG), 0)
                    << "the door ended while the terminal stalled";
                VtScreen screen(25, 80);
                bool whole = false;
                for (int64_t until = NowMs() + 5000; NowMs() < until && !whole;) {
                    screen.Feed(ReadQuiet(run.terminal.master, 50, 200));
                    whole = screen.RowText(25).find("F5 to kick    Minutes Left: 44") != std::string::npos &&
                            screen.RowText(23).find("[Press a key]") != std::string::npos;
                }
                EXPECT_TRUE(whole) << "row 23: " << screen.RowText(23) << "\nrow 25: " << screen.RowText(25);
                EXPECT_EQ(screen.RowText(24).substr(0, 13), " Jane Caller ");
                // The bulletin's last line, just above the prompt's blank line.
                EXPECT_EQ(screen.RowText(21).substr(0, 10), "ABCDEFGHIJ") << screen.RowText(21);
                ASSERT_EQ(write(run.caller.master, "x", 1), 1);
                EXPECT_EQ(run.EndWithin(5000, took), 0) << ChildStderr(run.child);
                break;
            }
        }
    }
}

// The name and location a caller typed at sign-up, with a tab, a form feed,
// a bell and byte 30 in them: the status rows show each as its PC glyph in
// one cell, and the rows above are as they would be without them.
TEST_F(OperatorScreenE2eTest, ControlBytesInTheCallersFieldsStayInTheirCells) {
    struct Shown {
        std::vector<std::string> rows;  // 1 to 25
        std::string bells;
    };
    auto show = [&](const std::string& name, const std::string& location) {
        TerminalRun run;
        InstallShortSession(run.site, name, location);
        SpawnOptions options = run.Options({BulletinBinary(), "door.cfg"});
        options.controllingTty = run.terminal.slave;
        run.Start(options);
        VtScreen screen(25, 80);
        std::string bytes;
        EXPECT_TRUE(ReadUntil(run.caller.master, run.received, "Press a key", 5000));
        for (int64_t until = NowMs() + 5000; NowMs() < until;) {
            std::string more = ReadQuiet(run.terminal.master, 100, 300);
            bytes += more;
            screen.Feed(more);
            if (more.empty() && screen.RowText(23).find("[Press a key]") != std::string::npos) break;
        }
        Shown shown;
        for (int row = 1; row <= 25; ++row) shown.rows.push_back(screen.RowText(row));
        shown.rows[23].replace(shown.rows[23].size() - 6, 5, "hh:mm");
        EXPECT_EQ(write(run.caller.master, "x", 1), 1);
        int64_t took = 0;
        EXPECT_EQ(run.EndWithin(5000, took), 0);
        shown.bells = bytes.find('\a') == std::string::npos ? "" : "bell";
        return shown;
    };
    Shown plain = show("ANN SMITH", "Quiet Cove");
    Shown odd = show(
        "Ann\tb\x0c"
        "c\x07"
        "d\x1e"
        "e",
        "Cove\t\x0c\x07\x1e"
        "End");
    for (int row = 1; row <= 23; ++row) EXPECT_EQ(odd.rows[row - 1], plain.rows[row - 1]) << "row " << row;
    // Tab, form feed, bell and byte 30 are a ring, a female sign, a bullet and
    // an up triangle on the PC screen.
    std::string name = "Ann\u25CBb\u2640c\u2022d\u25B2e";
    std::string location = "Cove\u25CB\u2640\u2022\u25B2End";
    std::string plainRow24 = plain.rows[23], plainRow25 = plain.rows[24];
    EXPECT_EQ(odd.rows[23], " " + name + std::string(27 - 11, ' ') + plainRow24.substr(28));
    EXPECT_EQ(odd.rows[24], " " + location + std::string(27 - 11, ' ') + plainRow25.substr(28));
    EXPECT_EQ(odd.bells, "") << "the bell in the name rang";
}

}  // namespace
