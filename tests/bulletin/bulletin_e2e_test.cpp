// The real bulletin door started as a BBS starts it: in a copy of the sample
// installation, with its configuration path as the one word on the command
// line and the caller's line behind COM1 (a pty). The caller side checks the
// exact bytes; the operator side runs the door on a second pty read back
// through a real terminal emulator.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/caller_texts.h"
#include "tests/support/drop_text.h"
#include "tests/support/files_text.h"
#include "tests/support/pty_process.h"
#include "tests/support/vterm_screen.h"

namespace {

constexpr int kWaitMs = 10000;
constexpr int kAnswerDelayMs = 250;
const std::string kTimeUp = "You're outta time for today!";

// The lines of a bulletin as the door sends them: split at CR LF.
std::vector<std::string> BulletinLines(const std::string& path) {
    std::string text = ReadWholeFile(path);
    std::vector<std::string> lines;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find("\r\n", at);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(at, end - at));
        at = end + 2;
    }
    return lines;
}

std::string Sent(const std::vector<std::string>& lines, size_t first, size_t last) {
    std::string text;
    for (size_t i = first; i <= last && i <= lines.size(); ++i) text += lines[i - 1] + "\r\n";
    return text;
}

// A copy of the sample installation with a caller of our own: a 52-line drop
// file for JANE CALLER on COM1 and a configuration naming it.
class BulletinE2eTest : public ::testing::Test {
   protected:
    void SetUp() override {
        dir_ = MakeTempDir();
        std::filesystem::copy(ExamplesDir() + "/bulletin", dir_, std::filesystem::copy_options::recursive);
        std::filesystem::remove(dir_ + "/error.log");
        line_ = OpenRawPty();
    }
    void TearDown() override {
        if (door_.pid > 0) WaitChild(door_, 1);  // kills a door a failed test left running
        ClosePty(line_);
        ClosePty(operator_);
        std::filesystem::remove_all(dir_);
    }

    void Install(bool ansi, const std::string& minutes, const std::string& paging, const std::string& delay) {
        std::string drop = Layout1DropText({.minutes = minutes, .ansi = ansi});
        WriteWholeFile(dir_ + "/CALLER.DRP", drop);
        WriteWholeFile(dir_ + "/e2e.cfg", "CALLER.DRP\n1\n3\n4\n38400\n5\n60\nBULLETIN.ANS\nBULLETIN.TXT\n" +
                                              paging + "\n" + delay + "\n");
    }

    // Starts the door headless (operator's screen on /dev/null), or with the
    // operator's terminal on a second pty.
    void Start(bool withOperator) {
        SpawnOptions options;
        options.argv = {BulletinBinary(), "e2e.cfg"};
        options.env = {"DOOR_COM1=" + line_.slaveName, "TERM=xterm-256color"};
        options.cwd = dir_;
        if (withOperator) {
            operator_ = OpenRawPty(25, 80);
            options.stdinFd = operator_.slave;
            options.stdoutFd = operator_.slave;
            options.controllingTty = operator_.slave;
        }
        door_ = Spawn(options);
        if (withOperator) {
            close(operator_.slave);
            operator_.slave = -1;
        }
    }

    // Reads the caller's line until text has arrived; fails the test if not.
    void CallerAwaits(const std::string& text) {
        ASSERT_TRUE(ReadUntil(line_.master, received_, text, kWaitMs))
            << "waited for " << testing::PrintToString(text) << "; stderr: " << ChildStderr(door_);
    }
    // The door throws away keys typed before its prompt waits, so a caller
    // answers a moment after the prompt has appeared, as a person would.
    void CallerTypes(const std::string& keys) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kAnswerDelayMs));
        ASSERT_EQ(write(line_.master, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }
    int DoorExit() {
        int code = WaitChild(door_, kWaitMs);
        door_.pid = -1;
        received_ += ReadQuiet(line_.master, 100, 2000);
        return code;
    }
    std::string Log() { return ReadWholeFile(dir_ + "/error.log"); }

    // The bytes every ANSI caller gets before the bulletin's first line.
    std::string AnsiOpening() { return kReset + "\f" + kDarkGrey + banner_ + "\r\n\f"; }
    // The banner as the door sent it, after the first form feed; checked here.
    void TakeBanner(const std::string& before) {
        size_t at = received_.find(before);
        ASSERT_NE(at, std::string::npos);
        banner_ = received_.substr(at + before.size(), 78);
        EXPECT_NE(banner_.find("v3.00"), std::string::npos) << banner_;
        EXPECT_NE(banner_.find("Bulletin"), std::string::npos) << banner_;
        EXPECT_EQ(banner_.find_first_of("\r\n\x1b"), std::string::npos) << "one 78-column line";
    }

    std::string dir_;
    PtyPair line_;
    PtyPair operator_;
    Child door_;
    std::string received_;
    std::string banner_;
};

TEST_F(BulletinE2eTest, AnsiCallerReadsTheColourBulletinWithPaging) {
    std::vector<std::string> lines = BulletinLines(dir_ + "/bulletin.ans");
    ASSERT_GT(lines.size(), 22u);
    // The sample's lines end in a reset, so the prompts put back light grey.
    ASSERT_EQ(lines[21].substr(lines[21].size() - 4), kReset);
    ASSERT_EQ(lines.back().substr(lines.back().size() - 4), kReset);

    Install(true, "45", "Y", "0");
    Start(false);
    CallerAwaits(kColourMore);
    TakeBanner(kReset + "\f" + kDarkGrey);
    EXPECT_EQ(received_, AnsiOpening() + Sent(lines, 1, 22) + kColourMore);
    CallerTypes("\r\n");  // CR LF in one burst does not answer the more-prompt
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    CallerTypes("\r");
    CallerAwaits(kColourPressKey);
    CallerTypes("k");
    EXPECT_EQ(DoorExit(), 0);
    EXPECT_EQ(received_, AnsiOpening() + Sent(lines, 1, 22) + kColourMore + kMoreErase + kGrey +
                             Sent(lines, 23, lines.size()) + kColourPressKey + kKeyErase + kGrey);
    EXPECT_EQ(Log(), "");
}

TEST_F(BulletinE2eTest, StopAtTheMorePromptSkipsTheRest) {
    std::vector<std::string> lines = BulletinLines(dir_ + "/bulletin.ans");
    Install(true, "45", "Y", "0");
    Start(false);
    CallerAwaits(kColourMore);
    TakeBanner(kReset + "\f" + kDarkGrey);
    CallerTypes("S");
    CallerAwaits(kColourPressKey);
    CallerTypes(" ");
    EXPECT_EQ(DoorExit(), 0);
    EXPECT_EQ(received_, AnsiOpening() + Sent(lines, 1, 22) + kColourMore + kMoreErase + kGrey +
                             kColourPressKey + kKeyErase + kGrey);
}

TEST_F(BulletinE2eTest, PlainCallerWithADelayGetsNoPrompt) {
    std::vector<std::string> lines = BulletinLines(dir_ + "/bulletin.txt");
    ASSERT_GT(lines.size(), 22u);
    Install(false, "45", "N", "1");
    Start(false);
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(DoorExit(), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(900))
        << "the delay was kept";
    TakeBanner("\f");
    EXPECT_EQ(received_, "\f" + banner_ + "\r\n\f" + Sent(lines, 1, lines.size()));
}

TEST_F(BulletinE2eTest, HangUpAtAPromptIsOneCarrierLoss) {
    Install(true, "45", "Y", "0");
    Start(false);
    CallerAwaits(kColourMore);

    // Waiting at the prompt costs no processor time worth measuring.
    long before = ProcessCpuTicks(door_.pid);
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    long used = ProcessCpuTicks(door_.pid) - before;
    EXPECT_LE(used, sysconf(_SC_CLK_TCK) / 10) << "ticks used in one second at the prompt";

    auto hungUp = std::chrono::steady_clock::now();
    ClosePty(line_);
    EXPECT_EQ(WaitChild(door_, kWaitMs), 0) << ChildStderr(door_);
    door_.pid = -1;
    EXPECT_LT(std::chrono::steady_clock::now() - hungUp, std::chrono::milliseconds(1500))
        << "noticed at once";
    std::string log = Log();
    std::istringstream records(log);
    std::vector<std::string> logLines;
    for (std::string row; std::getline(records, row);) logLines.push_back(row);
    ASSERT_EQ(logLines.size(), 3u) << log;
    EXPECT_EQ(logLines[0].size(), 52u) << "51 characters and the carriage return";
    EXPECT_EQ(logLines[1], "User : Jane Caller\r");
    EXPECT_EQ(logLines[2], "Error: no carrier\r");
}

TEST_F(BulletinE2eTest, NoTimeLeftEndsWithTheTimeUpMessage) {
    std::vector<std::string> lines = BulletinLines(dir_ + "/bulletin.txt");
    Install(false, "0", "N", "0");
    Start(false);
    CallerAwaits(kTimeUp);
    auto shown = std::chrono::steady_clock::now();
    EXPECT_EQ(DoorExit(), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - shown, std::chrono::milliseconds(1500))
        << "the 2-second pause";
    TakeBanner("\f");
    EXPECT_EQ(received_, "\f" + banner_ + "\r\n\f" + Sent(lines, 1, lines.size()) + kPlainPressKey + kTimeUp);
    std::string log = Log();
    EXPECT_NE(log.find("\r\nUser : Jane Caller\r\nError: time expired\r\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("no carrier"), std::string::npos);
}

TEST_F(BulletinE2eTest, OperatorSeesTheSessionAndKicksWithF5) {
    Install(true, "45", "Y", "0");
    Start(true);
    CallerAwaits(kColourMore);

    VtScreen screen;
    std::string shown;
    // The operator's screen shows the bulletin under the status rows.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (std::chrono::steady_clock::now() < deadline) {
        std::string bytes = ReadQuiet(operator_.master, 200, 1000);
        screen.Feed(bytes);
        if (screen.RowText(23).find("[S]top, [ENTER] for More") != std::string::npos) break;
    }
    std::string row24 = screen.RowText(24);
    std::string row25 = screen.RowText(25);
    EXPECT_EQ(row24.substr(0, 14), " Jane Caller  ") << row24;
    EXPECT_NE(row24.find("Sample Door"), std::string::npos) << row24;
    EXPECT_NE(row24.find("Time In: "), std::string::npos) << row24;
    EXPECT_EQ(row25.substr(0, 12), " Quiet Cove ") << row25;
    EXPECT_NE(row25.find("[3] (38400)"), std::string::npos) << row25;
    EXPECT_NE(row25.find("F5 to kick    Minutes Left: 44"), std::string::npos) << row25;
    EXPECT_EQ(screen.Cell(24, 2).bg, 7) << "status rows in black on light grey";
    EXPECT_EQ(screen.Cell(25, 40).fg, 0);
    EXPECT_EQ(screen.RowText(1).rfind(" ╔══", 0), 0u) << "the colour bulletin's box: " << screen.RowText(1);
    // The terminal's palette numbers: bright yellow 11 on blue 4, bright red 9.
    VtCell title = screen.Cell(2, 5);
    EXPECT_EQ(title.fg, 11);
    EXPECT_EQ(title.bg, 4);
    VtCell news = screen.Cell(8, 4);
    EXPECT_EQ(news.fg, 9);
    EXPECT_TRUE(news.blink) << "the blinking NEW!";
    EXPECT_NE(screen.RowText(23).find("[S]top, [ENTER] for More"), std::string::npos) << screen.RowText(23);

    // F5 as the operator's terminal sends it ends the session normally.
    const std::string f5 = kEsc + "[15~";
    ASSERT_EQ(write(operator_.master, f5.data(), f5.size()), static_cast<ssize_t>(f5.size()));
    EXPECT_EQ(DoorExit(), 0) << ChildStderr(door_);
    EXPECT_EQ(Log(), "") << "a kick is not an error";
}

}  // namespace
