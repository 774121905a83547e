// A caller on today's terminal: the bulletin door with DOOR_CHARSET=auto on
// standard input and output, in a tmux pane (a UTF-8 terminal that answers
// cursor reports itself), read back with capture-pane. Skipped without tmux.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "tests/support/drop_text.h"
#include "tests/support/files_text.h"
#include "tests/support/pty_process.h"
#include "tests/support/timing.h"

namespace {

constexpr const char* kTmux = "/usr/bin/tmux";
constexpr int kWaitMs = 10000;

class CharsetTmuxTest : public ::testing::Test {
   protected:
    void SetUp() override {
        if (access(kTmux, X_OK) != 0) GTEST_SKIP() << "tmux is not installed";
        dir_ = MakeTempDir();
        std::filesystem::copy(ExamplesDir() + "/bulletin", dir_, std::filesystem::copy_options::recursive);
        tmux_ = std::string(kTmux) + " -L doorcharset" + std::to_string(getpid()) + " -f /dev/null";
    }
    void TearDown() override {
        if (!dir_.empty()) {
            Shell(tmux_ + " kill-server 2>/dev/null");
            std::filesystem::remove_all(dir_);
        }
    }
    std::string Pane() { return Shell(tmux_ + " capture-pane -p -t door"); }
    bool AwaitPane(const std::string& needle) {
        for (int64_t until = NowMs() + kWaitMs; NowMs() < until; usleep(50000))
            if (Pane().find(needle) != std::string::npos) return true;
        return false;
    }
    std::string Status() {
        for (int64_t until = NowMs() + kWaitMs; NowMs() < until; usleep(20000)) {
            std::string status =
                std::filesystem::exists(dir_ + "/status") ? ReadWholeFile(dir_ + "/status") : "";
            if (!status.empty() && status.back() == '\n') return status.substr(0, status.size() - 1);
        }
        return "none";
    }
    std::string dir_, tmux_;
};

}  // namespace

TEST_F(CharsetTmuxTest, BulletinOnAUtf8PaneLooksAsOnThePcScreen) {
    WriteWholeFile(dir_ + "/CALLER.DRP", Layout1DropText({.ansi = true}));
    WriteWholeFile(dir_ + "/e2e.cfg",
                   "CALLER.DRP\n1\n3\n4\n38400\n5\n60\nBULLETIN.ANS\nBULLETIN.TXT\nY\n0\n");
    // Something on the pane before the door starts, as a BBS leaves it.
    WriteWholeFile(dir_ + "/run-door", "#!/bin/sh\ncd '" + dir_ +
                                           "' || exit 99\necho 'Loading the bulletin...'\n" +
                                           "DOOR_COM1=stdio DOOR_CHARSET=auto '" + BulletinBinary() +
                                           "' e2e.cfg\necho $? > '" + dir_ + "/status'\nsleep 30\n");
    chmod((dir_ + "/run-door").c_str(), 0755);
    Shell("LANG=C.UTF-8 " + tmux_ + " new-session -d -s door -x 80 -y 40 '" + dir_ + "/run-door'");

    // The first page, on a pane taller than the PC screen: the form feed
    // cleared what was there and put the bulletin at the top.
    ASSERT_TRUE(AwaitPane("[S]top, [ENTER] for More")) << Pane();
    std::string pane = Pane();
    EXPECT_EQ(pane.rfind(" ╔════", 0), 0u) << pane;
    EXPECT_EQ(pane.find("Loading the bulletin"), std::string::npos) << pane;
    // The box lines and symbols as the PC draws them, in the PC's columns.
    EXPECT_NE(
        pane.find("\n ║ ▓▒░  T H E   R U S T Y   A N C H O R   B B S  ░▒▓        Node news & notes ║\n"),
        std::string::npos)
        << pane;
    EXPECT_NE(
        pane.find("\n │ ► The message base was packed; year-old threads went to the archive.       │\n"),
        std::string::npos)
        << pane;
    // Nothing of the probe is left: neither its character nor its questions.
    EXPECT_EQ(pane.find("é"), std::string::npos) << pane;
    EXPECT_EQ(pane.find("6n"), std::string::npos) << pane;

    Shell(tmux_ + " send-keys -t door Enter");
    ASSERT_TRUE(AwaitPane("[Press a key]")) << Pane();
    EXPECT_NE(Pane().find("\n ≈≈≈≈"), std::string::npos) << Pane();
    Shell(tmux_ + " send-keys -t door x");
    EXPECT_EQ(Status(), "0");
}
