// doorconsole against the real bulletin door started as a daemon-hosted BBS
// starts it: the caller on the door's standard input and output (a pty), no
// terminal for the operator. The viewer runs in a tmux pane of 80 x 25 and
// is read back with capture-pane.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "platform/posix/console/console_server.h"
#include "tests/support/drop_text.h"
#include "tests/support/files_text.h"
#include "tests/support/pty_process.h"
#include "tests/support/timing.h"
#include "tests/support/vterm_screen.h"

namespace {

constexpr int kWaitMs = 10000;
// Serves as both the user id and the group id that the child takes in
// AnotherUserIsRefusedAndSeesNothing.
constexpr uid_t kNobody = 65534;
// Thirteen characters with its brackets. The step that watches the prompt being erased for the
// caller counts on that length, so a change here has to be carried over there.
const std::string kPrompt = "[Press a key]";
const std::string kCallerPrompt = "Press a key";  // colours in between on the line

std::string DoorConsoleBinary() { return ForAnyUser(BuildDir() + "/doorconsole"); }

std::string RightTrimmed(std::string text) {
    // For a row of blanks only, find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole
    // text is erased and an empty string comes back.
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

// Status row fields that depend on the minute the door started.
std::string Masked(const std::string& row) {
    // The two screens that are compared come from two doors started one after the other, so a
    // minute may pass between them. "Time In: 14:07" and "Time In: 14:08" both become "Time In:
    // hh:mm"; the rest of the row still has to match.
    return std::regex_replace(row, std::regex("Time In: \\d\\d:\\d\\d"), "Time In: hh:mm");
}

// A tmux server of its own with one 80 x 25 window.
class Tmux {
   public:
    explicit Tmux(const std::string& command) {
        static int serial = 0;
        name_ = "doorconsole-test-" + std::to_string(getpid()) + "-" + std::to_string(++serial);
        Shell(Base() + "new-session -d -x 80 -y 25 '" + command + "; echo viewer-exit=$?; sleep 600' 2>&1");
    }
    ~Tmux() { Shell(Base() + "kill-server 2>/dev/null"); }
    std::vector<std::string> Rows() {
        std::vector<std::string> rows;
        std::string text = Shell(Base() + "capture-pane -p -t 0");
        for (size_t at = 0; at < text.size();) {
            size_t end = text.find('\n', at);
            if (end == std::string::npos) end = text.size();
            rows.push_back(RightTrimmed(text.substr(at, end - at)));
            at = end + 1;
        }
        return rows;
    }
    std::string Text() {
        std::string all;
        for (const std::string& row : Rows()) all += row + "\n";
        return all;
    }
    bool AwaitText(const std::string& needle, int timeoutMs = kWaitMs) {
        for (int64_t until = NowMs() + timeoutMs; NowMs() < until; usleep(20000))
            if (Text().find(needle) != std::string::npos) return true;
        return false;
    }
    void Keys(const std::string& keys) { Shell(Base() + "send-keys -t 0 " + keys); }
    void Resize(int rows, int cols) {
        Shell(Base() + "resize-window -t 0 -x " + std::to_string(cols) + " -y " + std::to_string(rows));
    }

   private:
    // The -f /dev/null keeps the user's own tmux configuration, with its key bindings and status
    // line settings, out of the test.
    std::string Base() { return "tmux -L " + name_ + " -f /dev/null "; }
    std::string name_;
};

class DoorConsoleE2eTest : public ::testing::Test {
   protected:
    void SetUp() override {
        if (Shell("command -v tmux").empty()) GTEST_SKIP() << "tmux is not installed";
        site_ = MakeTempDir();
        std::filesystem::copy(ExamplesDir() + "/bulletin", site_, std::filesystem::copy_options::recursive);
        std::filesystem::remove(site_ + "/error.log");
        runtime_ = site_ + "/run";
        mkdir(runtime_.c_str(), 0700);
        WriteWholeFile(site_ + "/CALLER.DRP", Layout1DropText({.minutes = "45"}));
        Configure("BULLETIN.ANS");
        caller_ = OpenRawPty();
    }
    void TearDown() override {
        if (door_.pid > 0) WaitChild(door_, 1);
        ClosePty(caller_);
        std::filesystem::remove_all(site_);
    }
    void Configure(const std::string& bulletin) {
        WriteWholeFile(site_ + "/e2e.cfg",
                       "CALLER.DRP\n1\n3\n4\n38400\n5\n60\n" + bulletin + "\nBULLETIN.TXT\nN\n0\n");
    }
    std::string Env() { return "DOOR_CONSOLE_DIR=" + SocketDir(); }
    std::string SocketDir() { return runtime_ + "/doorkit"; }
    std::vector<std::string> Sockets() {
        std::vector<std::string> names;
        if (!std::filesystem::exists(SocketDir())) return names;
        // Not PID.new: a door sets its socket up under that name and renames
        // it once it listens.
        for (const auto& entry : std::filesystem::directory_iterator(SocketDir()))
            if (entry.path().extension() != ".new") names.push_back(entry.path().string());
        return names;
    }

    // The door with its caller on standard input and output and no
    // terminal of its own, as a BBS daemon starts it.
    void StartDaemonHosted(int stdoutFd = -1) {
        SpawnOptions options;
        options.argv = {BulletinBinary(), "e2e.cfg"};
        options.env = {"DOOR_COM1=stdio", "TERM=xterm-256color", Env()};
        options.cwd = site_;
        options.stdinFd = caller_.slave;
        // By default the caller's pty carries both directions. Another descriptor replaces only
        // the output, which is how EveryEndRemovesTheSocket makes the door's writes fail.
        options.stdoutFd = stdoutFd >= 0 ? stdoutFd : caller_.slave;
        door_ = Spawn(options);
    }
    void CallerAwaits(const std::string& text) {
        // A failed ASSERT leaves only this helper, not the test that called it. received_ is kept
        // between calls, so a test can search afterwards for what came before the awaited text.
        ASSERT_TRUE(ReadUntil(caller_.master, received_, text, kWaitMs))
            << "waited for " << text << "; stderr: " << ChildStderr(door_);
    }
    int DoorExit() {
        int code = WaitChild(door_, kWaitMs);
        // The child has been waited for; without this, TearDown would wait for it a second time.
        door_.pid = -1;
        return code;
    }
    // The same session drawn by the door itself on an operator's terminal of
    // its own: the screen the viewer must show.
    std::vector<std::string> ScreenOfItsOwn() {
        PtyPair line = OpenRawPty();
        PtyPair screen = OpenRawPty(25, 80);
        SpawnOptions options;
        options.argv = {BulletinBinary(), "e2e.cfg"};
        options.env = {"DOOR_COM1=" + line.slaveName, "TERM=xterm-256color", Env()};
        options.cwd = site_;
        options.stdinFd = options.stdoutFd = options.controllingTty = screen.slave;
        Child door = Spawn(options);
        close(screen.slave);
        screen.slave = -1;
        std::string got, drawn;
        EXPECT_TRUE(ReadUntil(line.master, got, kCallerPrompt, kWaitMs));
        // The prompt on the caller's line does not show that the operator's screen is finished
        // too, so this reads on until the terminal falls quiet.
        drawn = ReadQuiet(screen.master, 300, 3000);
        EXPECT_TRUE(Sockets().empty()) << "a door drawn on a terminal of its own serves no console";
        VtScreen vt;
        vt.Feed(drawn);
        std::vector<std::string> rows;
        // VtScreen counts rows from 1 and the result from 0: screen row 24 is element 23.
        for (int row = 1; row <= 25; ++row) rows.push_back(RightTrimmed(vt.RowText(row)));
        // A key from the caller ends this door, so it is gone before the daemon-hosted door is
        // started in the same directory.
        EXPECT_EQ(write(line.master, " ", 1), 1);
        EXPECT_EQ(WaitChild(door, kWaitMs), 0);
        ClosePty(line);
        ClosePty(screen);
        return rows;
    }
    // The word is either the node number, such as "3", or the door's process id; the tests attach
    // with both. The result is put between single quotes by Tmux.
    std::string ViewerCommand(const std::string& word) {
        return "env " + Env() + " TERM=screen " + DoorConsoleBinary() + " " + word;
    }

    std::string site_, runtime_, received_;
    PtyPair caller_;
    Child door_;
};

TEST_F(DoorConsoleE2eTest, TheViewerShowsTheDoorsScreenAndF5Kicks) {
    std::vector<std::string> own = ScreenOfItsOwn();
    ASSERT_EQ(own.size(), 25u);
    ASSERT_NE(own[23].find("Jane Caller"), std::string::npos) << "the status rows of the door's own screen";
    std::string ownText;
    for (const std::string& row : own) ownText += row + "\n";
    // Makes sure the reference screen really holds line-drawing characters, so that the row by row
    // comparison below covers them as well.
    ASSERT_NE(ownText.find("\u2500"), std::string::npos) << "the bulletin's box drawing, as PC glyphs:\n"
                                                         << ownText;
    StartDaemonHosted();
    CallerAwaits(kCallerPrompt);

    std::string listing = Shell("env " + Env() + " " + DoorConsoleBinary());
    // The row has to give node, caller, door, minutes, start time, process id and the user running
    // the test. The minutes are 44 where the drop file was written with 45.
    EXPECT_TRUE(std::regex_search(
        listing, std::regex("\n3 +Jane Caller +Sample Door +44 +\\d\\d:\\d\\d +" + std::to_string(door_.pid) +
                            " +" + getpwuid(geteuid())->pw_name + "\n")))
        << listing;

    Tmux viewer(ViewerCommand("3"));
    ASSERT_TRUE(viewer.AwaitText(kPrompt)) << viewer.Text();
    std::vector<std::string> shown = viewer.Rows();
    ASSERT_GE(shown.size(), 25u);
    for (int row = 0; row < 25; ++row) {
        SCOPED_TRACE("row " + std::to_string(row + 1));
        EXPECT_EQ(Masked(shown[row]), Masked(own[row]));
    }

    viewer.Keys("F5");
    EXPECT_EQ(DoorExit(), 0) << "F5 ends the session normally";
    EXPECT_FALSE(std::filesystem::exists(site_ + "/error.log")) << "a kick is not logged";
    EXPECT_TRUE(viewer.AwaitText("has ended")) << viewer.Text();
    EXPECT_TRUE(viewer.AwaitText("viewer-exit=0")) << viewer.Text();
    EXPECT_TRUE(Sockets().empty()) << "the door removed its socket";
}

TEST_F(DoorConsoleE2eTest, DetachingLeavesTheDoorRunningAndSeveralMayWatch) {
    StartDaemonHosted();
    CallerAwaits(kCallerPrompt);
    Tmux first(ViewerCommand("3"));
    Tmux second(ViewerCommand(std::to_string(door_.pid)));
    ASSERT_TRUE(first.AwaitText(kPrompt)) << first.Text();
    ASSERT_TRUE(second.AwaitText(kPrompt)) << second.Text();

    first.Keys("C-]");
    EXPECT_TRUE(first.AwaitText("detached from node 3")) << first.Text();
    usleep(300000);
    // With WNOHANG, waitpid gives 0 while the child still runs and its pid once it has ended. The
    // pause before it gives a door that would end on a detach the time to do so.
    EXPECT_EQ(waitpid(door_.pid, nullptr, WNOHANG), 0) << "the door ended on a detach";
    EXPECT_TRUE(second.AwaitText(kPrompt)) << "the other viewer still watches";

    // A key on the viewer's keyboard answers the prompt as a local key does:
    // the door erases it for the caller and ends.
    usleep(300000);
    second.Keys("x");
    // One step for each of the 13 characters of "[Press a key]": 13 backspaces, 13 blanks over the
    // text, and 13 backspaces to return to where it began.
    CallerAwaits(std::string(13, '\b') + std::string(13, ' ') + std::string(13, '\b'));
    EXPECT_EQ(DoorExit(), 0);
    EXPECT_TRUE(second.AwaitText("has ended")) << second.Text();
}

TEST_F(DoorConsoleE2eTest, AViewerThatNeverReadsDoesNotHoldUpTheBulletin) {
    std::string bulletin;
    for (int i = 1; bulletin.size() < 59000; ++i) {
        std::string line = "Line " + std::to_string(i) + " ";
        line.resize(76, '.');
        bulletin += line + "\r\n";
    }
    WriteWholeFile(site_ + "/BIG.ANS", bulletin);
    Configure("BIG.ANS");
    StartDaemonHosted();

    // Attach before the caller reads a byte, so the viewer is there for the
    // whole bulletin; then never read from it.
    for (int64_t until = NowMs() + 5000; Sockets().empty() && NowMs() < until;) usleep(500);
    ASSERT_EQ(Sockets().size(), 1u);
    std::string reason;
    int stuck = ConsoleConnect(Sockets()[0], reason);
    ASSERT_GE(stuck, 0) << reason;
    std::string hello = ConsoleWireHelloMessage(kConsoleHelloAttach);
    ASSERT_EQ(send(stuck, hello.data(), hello.size(), MSG_NOSIGNAL), static_cast<ssize_t>(hello.size()));

    CallerAwaits(kCallerPrompt);
    EXPECT_NE(received_.find(bulletin.substr(bulletin.size() - 400)), std::string::npos)
        << "the whole bulletin";
    // The pty may hold the whole bulletin before the door takes the attach:
    // then the door greets the viewer at the prompt, and its frame is being
    // made while the caller already sees the prompt.
    int queued = 0;
    for (int64_t until = NowMs() + 5000; queued <= 4000 && NowMs() < until; usleep(10000))
        ioctl(stuck, FIONREAD, &queued);
    EXPECT_GT(queued, 4000) << "the viewer was sent frames during the bulletin";

    // Reading again, it is brought up to the screen as it is now.
    ConsoleModelRecord model{};
    ConsoleWireDecoder decoder;
    auto Shows = [&](const std::string& text) {
        std::string all;
        for (const auto& row : model.cells)
            for (const ConsoleCell& cell : row) all += static_cast<char>(cell.ch);
        return all.find(text) != std::string::npos;
    };
    bool error = false;
    for (int64_t until = NowMs() + 5000; !Shows(kPrompt) && !error && NowMs() < until;) {
        pollfd p{stuck, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        char chunk[65536];
        ssize_t n = recv(stuck, chunk, sizeof chunk, 0);
        for (ssize_t i = 0; i < n; ++i) {
            ConsoleWireAction action = ConsoleWireStep(decoder, static_cast<uint8_t>(chunk[i]));
            error |= action == ConsoleWireAction::Error;
            ConsoleWireApply(decoder, action, model);
        }
    }
    EXPECT_FALSE(error);
    EXPECT_TRUE(Shows(kPrompt)) << "the viewer never caught up";
    close(stuck);

    ASSERT_EQ(write(caller_.master, " ", 1), 1);
    EXPECT_EQ(DoorExit(), 0);
    EXPECT_FALSE(std::filesystem::exists(site_ + "/error.log"));
}

// Another user: kept out by the directory, and hung up on without a byte
// when the directory has been opened up.
TEST_F(DoorConsoleE2eTest, AnotherUserIsRefusedAndSeesNothing) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
    StartDaemonHosted();
    CallerAwaits(kCallerPrompt);
    ASSERT_EQ(Sockets().size(), 1u);
    std::string socket = Sockets()[0];
    chmod(site_.c_str(), 0755);  // nobody may reach the runtime directory's parent
    std::string viewer = CopyForAnotherUser(DoorConsoleBinary(), site_);

    for (bool opened : {false, true}) {
        SCOPED_TRACE(opened ? "directory opened up" : "as the door made it");
        if (opened) {
            chmod(runtime_.c_str(), 0755);
            chmod(SocketDir().c_str(), 0755);
            chmod(socket.c_str(), 0777);
        }
        int report[2];
        ASSERT_EQ(pipe(report), 0);
        pid_t child = fork();
        if (child == 0) {
            close(report[0]);
            if (setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(3);
            std::string reason;
            int fd = ConsoleConnect(socket, reason);
            std::string result = fd < 0 ? "refused" : "connected";
            if (fd >= 0) {
                std::string hello = ConsoleWireHelloMessage(kConsoleHelloAttach);
                (void)!send(fd, hello.data(), hello.size(), MSG_NOSIGNAL);
                size_t seen = 0;
                char chunk[4096];
                pollfd p{fd, POLLIN, 0};
                while (poll(&p, 1, 3000) > 0) {
                    ssize_t n = recv(fd, chunk, sizeof chunk, 0);
                    if (n <= 0) break;
                    seen += static_cast<size_t>(n);
                }
                result += ' ';
                result += std::to_string(seen);
            }
            // What the listing shows this user.
            result += "|" + Shell("env " + Env() + " " + viewer + " 2>/dev/null");
            (void)!write(report[1], result.data(), result.size());
            _exit(0);
        }
        close(report[1]);
        std::string result = ReadQuiet(report[0], 500, 8000);
        close(report[0]);
        waitpid(child, nullptr, 0);
        EXPECT_EQ(result, std::string(opened ? "connected 0" : "refused") + "|no doors are running\n");
    }
    EXPECT_EQ(waitpid(door_.pid, nullptr, WNOHANG), 0) << "the door runs on";
    ASSERT_EQ(write(caller_.master, " ", 1), 1);
    EXPECT_EQ(DoorExit(), 0);
}

// Every end takes the socket away; one a killed door leaves behind is
// cleaned up by the listing.
TEST_F(DoorConsoleE2eTest, EveryEndRemovesTheSocket) {
    struct Case {
        const char* name;
        int signal;  // 0: the line refuses the door's bytes (a full device): an error stop
        // An end by signal is expected as 128 plus its number: 143 for SIGTERM (15) and 137 for
        // SIGKILL (9).
        int exitCode;
        // SIGKILL cannot be caught, so that door has no chance to remove its socket.
        bool leftBehind;
    } cases[] = {
        {"SIGTERM from the BBS", SIGTERM, 143, false},
        {"error stop", 0, 1, false},
        {"SIGKILL", SIGKILL, 128 + SIGKILL, true},
    };
    std::string big(59000, 'x');
    WriteWholeFile(site_ + "/BIG.ANS", big);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Configure(c.signal == 0 ? "BIG.ANS" : "BULLETIN.ANS");
        // The last round's text may already hold the prompt, which must not pass for this door's.
        received_.clear();
        // Every write to /dev/full fails with "no space left", so this door's caller gets no
        // prompt and the round goes straight to the exit code.
        int full = c.signal == 0 ? open("/dev/full", O_WRONLY | O_CLOEXEC) : -1;
        StartDaemonHosted(full);
        if (full >= 0) close(full);
        if (c.signal != 0) {
            CallerAwaits(kCallerPrompt);
            ASSERT_EQ(Sockets().size(), 1u);
            kill(door_.pid, c.signal);
        }
        EXPECT_EQ(DoorExit(), c.exitCode);
        // Counted before the listing runs, because the listing itself removes a stale socket.
        EXPECT_EQ(Sockets().size(), c.leftBehind ? 1u : 0u);
        std::string listing = Shell("env " + Env() + " " + DoorConsoleBinary());
        EXPECT_EQ(listing, "no doors are running\n");
        EXPECT_TRUE(Sockets().empty()) << "the listing removed what the killed door left";
        // Each round gets a new pty, so nothing unread from the ended door reaches the next one;
        // TearDown closes the last.
        ClosePty(caller_);
        caller_ = OpenRawPty();
    }
}

// The cells a terminal of rows x cols shows of an 80 x 25 screen, as the
// viewer fits it: a short one the bottom rows, a narrow one the left
// columns, with the corner marker when anything is cut.
std::vector<std::string> Fitted(const std::vector<std::string>& whole, int rows, int cols) {
    std::vector<std::string> shown;
    int first = rows < 25 ? 25 - rows : 0;
    for (int row = 0; row < rows; ++row) {
        std::string text = first + row < 25 ? whole[first + row] : "";
        text.resize(80, ' ');
        text.resize(cols, ' ');
        if (row == 0 && (rows < 25 || cols < 80))
            text[cols - 1] = rows < 25 && cols < 80 ? '+' : rows < 25 ? '^' : '>';
        shown.push_back(RightTrimmed(text));
    }
    return shown;
}

TEST_F(DoorConsoleE2eTest, TheViewerFitsTheScreenToItsTerminalAtOnceWhenResized) {
    std::string news;
    for (int i = 1; i <= 18; ++i) news += "News line " + std::to_string(i) + std::string(60, '.') + "|\r\n";
    WriteWholeFile(site_ + "/NEWS.ANS", news);
    Configure("NEWS.ANS");
    StartDaemonHosted();
    CallerAwaits(kCallerPrompt);
    Tmux viewer(ViewerCommand("3"));
    ASSERT_TRUE(viewer.AwaitText("Minutes Left: 44")) << viewer.Text();
    ASSERT_TRUE(viewer.AwaitText(kPrompt)) << viewer.Text();
    std::vector<std::string> whole = viewer.Rows();
    ASSERT_GE(whole.size(), 25u);
    whole.resize(25);
    ASSERT_NE(viewer.Text().find("News line 18."), std::string::npos) << viewer.Text();

    // The door changes nothing meanwhile: what the viewer shows after each
    // resize is its own redraw.
    struct Size {
        int rows, cols;
    };
    for (Size size : {Size{20, 60}, Size{25, 70}, Size{30, 100}, Size{25, 80}}) {
        SCOPED_TRACE(std::to_string(size.cols) + " x " + std::to_string(size.rows));
        viewer.Resize(size.rows, size.cols);
        std::vector<std::string> want = Fitted(whole, size.rows, size.cols);
        std::vector<std::string> shown;
        for (int64_t until = NowMs() + 3000; NowMs() < until; usleep(20000)) {
            shown = viewer.Rows();
            shown.resize(static_cast<size_t>(size.rows));
            if (shown == want) break;
        }
        for (int row = 0; row < size.rows; ++row) EXPECT_EQ(shown[row], want[row]) << "row " << row + 1;
    }
    ASSERT_EQ(write(caller_.master, " ", 1), 1);
    EXPECT_EQ(DoorExit(), 0);
}

// Every line of the listing fits an 80-column terminal, long fields cut;
// --wide shows them whole.
TEST_F(DoorConsoleE2eTest, TheListingFitsEightyColumnsAndWideShowsEveryField) {
    WriteWholeFile(site_ + "/CALLER.DRP",
                   Layout1DropText({.name = "BARTHOLOMEW FEATHERSTONEHAUGH", .minutes = "45"}));
    StartDaemonHosted();
    CallerAwaits(kCallerPrompt);
    const std::string user = getpwuid(geteuid())->pw_name;
    const std::string pid = std::to_string(door_.pid);

    std::string listing = Shell("env " + Env() + " " + DoorConsoleBinary());
    std::vector<std::string> lines;
    for (size_t at = 0, end; (end = listing.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(listing.substr(at, end - at));
    ASSERT_EQ(lines.size(), 2u) << listing;
    for (const std::string& line : lines) EXPECT_LE(line.size(), 80u) << line;  // ASCII: a byte a cell
    std::string cutUser = user.size() > 11 ? user.substr(0, 10) + "~" : user;
    EXPECT_TRUE(std::regex_match(
        lines[1],
        std::regex("3 +Bartholomew Feathers~ Sample Door +44 +\\d\\d:\\d\\d +" + pid + " +" + cutUser)))
        << listing;

    std::string wide = Shell("env " + Env() + " " + DoorConsoleBinary() + " --wide");
    EXPECT_TRUE(std::regex_search(wide, std::regex("\n3 +Bartholomew Featherstonehaugh +Sample Door +44 +"
                                                   "\\d\\d:\\d\\d +" +
                                                   pid + " +" + user + "\n")))
        << wide;
    ASSERT_EQ(write(caller_.master, " ", 1), 1);
    EXPECT_EQ(DoorExit(), 0);
}

// F5 as PuTTY sends it in its VT100+ and SCO function-key modes, typed on
// the viewer's keyboard, kicks the caller as the xterm form does.
// At the more-prompt, which takes nothing but Enter and S: the bytes of an
// F5 the door does not know would leave it waiting there.
TEST_F(DoorConsoleE2eTest, EveryFormOfF5KicksFromTheViewer) {
    std::string news;
    for (int i = 1; i <= 60; ++i) news += "News line " + std::to_string(i) + "\r\n";
    WriteWholeFile(site_ + "/NEWS.ANS", news);
    WriteWholeFile(site_ + "/e2e.cfg", "CALLER.DRP\n1\n3\n4\n38400\n5\n60\nNEWS.ANS\nBULLETIN.TXT\nY\n0\n");
    for (const char* f5 : {"1b 4f 54", "1b 5b 51"}) {
        SCOPED_TRACE(f5);
        received_.clear();
        StartDaemonHosted();
        CallerAwaits("for More");
        Tmux viewer(ViewerCommand("3"));
        ASSERT_TRUE(viewer.AwaitText("for More")) << viewer.Text();
        viewer.Keys(std::string("-H ") + f5);
        EXPECT_EQ(DoorExit(), 0) << "F5 ends the session normally";
        EXPECT_FALSE(std::filesystem::exists(site_ + "/error.log")) << "a kick is not logged";
        EXPECT_TRUE(viewer.AwaitText("has ended")) << viewer.Text();
        ClosePty(caller_);
        caller_ = OpenRawPty();
    }
}

// A BBS that gives the door a terminal and throws away what is shown there,
// the caller on a line of its own: asked to be headless, the door draws
// nothing there and reads no keys from it, and doorconsole lists it,
// attaches and kicks.
TEST_F(DoorConsoleE2eTest, AHeadlessDoorOnATerminalServesItsScreenInstead) {
    struct Case {
        const char* name;
        std::vector<std::string> options;
        std::vector<std::string> env;
    };
    const Case cases[] = {
        {"--headless", {"--headless"}, {}},
        {"DOOR_HEADLESS=1", {}, {"DOOR_HEADLESS=1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        received_.clear();
        PtyPair terminal = OpenRawPty(25, 80);
        SpawnOptions options;
        options.argv = {BulletinBinary()};
        options.argv.insert(options.argv.end(), c.options.begin(), c.options.end());
        options.argv.push_back("e2e.cfg");
        options.env = {"DOOR_COM1=" + caller_.slaveName, "TERM=xterm-256color", Env()};
        options.env.insert(options.env.end(), c.env.begin(), c.env.end());
        options.cwd = site_;
        options.stdinFd = options.stdoutFd = options.controllingTty = terminal.slave;
        door_ = Spawn(options);
        close(terminal.slave);
        terminal.slave = -1;
        CallerAwaits(kCallerPrompt);

        // A key on that terminal is nobody's.
        ASSERT_EQ(write(terminal.master, "x", 1), 1);
        usleep(300000);
        EXPECT_EQ(waitpid(door_.pid, nullptr, WNOHANG), 0) << "the door took a key from its terminal";

        std::string listing = Shell("env " + Env() + " " + DoorConsoleBinary());
        EXPECT_TRUE(
            std::regex_search(listing, std::regex("\n3 +Jane Caller +Sample Door +44 +\\d\\d:\\d\\d +" +
                                                  std::to_string(door_.pid) + " ")))
            << listing;
        // The viewer, given the door's environment, still draws.
        std::string viewerEnv = c.env.empty() ? "" : "env " + c.env[0] + " ";
        Tmux viewer(viewerEnv + ViewerCommand("3"));
        ASSERT_TRUE(viewer.AwaitText(kPrompt)) << viewer.Text();
        ASSERT_TRUE(viewer.AwaitText("F5 to kick")) << viewer.Text();
        viewer.Keys("F5");
        EXPECT_EQ(DoorExit(), 0);
        EXPECT_EQ(ReadQuiet(terminal.master, 100, 1000), "") << "the door's terminal got the screen";
        ClosePty(terminal);
        ClosePty(caller_);
        caller_ = OpenRawPty();
    }
}

TEST_F(DoorConsoleE2eTest, AHeadlessSettingThatIsNeitherOneNorZeroStopsTheDoor) {
    SpawnOptions options;
    options.argv = {BulletinBinary(), "e2e.cfg"};
    options.env = {"DOOR_COM1=" + caller_.slaveName, "DOOR_HEADLESS=yes", Env()};
    options.cwd = site_;
    door_ = Spawn(options);
    EXPECT_EQ(WaitChild(door_, kWaitMs), 1);
    std::string said = ChildStderr(door_);
    door_.pid = -1;
    EXPECT_NE(said.find("DOOR_HEADLESS is \"yes\": it takes 1"), std::string::npos) << said;
    EXPECT_EQ(ReadQuiet(caller_.master, 100, 500), "") << "the caller was sent something first";
}

}  // namespace
