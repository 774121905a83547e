// The strict file check, the reader of the
// door program's own configuration lines and the clock helpers.
#include "door/session/session.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/fake/fake_platform.h"
#include "platform/platform.h"
#include "tests/support/files_text.h"
#include "tests/support/scratch_dir.h"

namespace {

class SessionTest : public ScratchDirTest {
   protected:
    void SetUp() override {
        EnterEmptyDir();
        FakeReset();
        DoorSession = DoorSessionRecord{};
    }
    void TearDown() override {
        FakeReset();
        LeaveDir();
    }
};

TEST_F(SessionTest, FileExistsTakesOnlyPlainNonEmptyFiles) {
    WriteWholeFile("GOOD.TXT", "content");
    WriteWholeFile("ONE.TXT", "x");
    WriteWholeFile("a b.txt", "x");
    WriteWholeFile("a*b", "x");
    WriteWholeFile("a?b", "x");
    WriteWholeFile("caf\xe9.txt", "x");
    WriteWholeFile("odd(){}@#$%^&!-_'`~.x", "x");
    std::filesystem::create_directory("SUBDIR");
    WriteWholeFile("SUBDIR/INNER.TXT", "x");

    struct Case {
        std::string path;
        bool exists;
    } cases[] = {
        {"GOOD.TXT", true},    {"ONE.TXT", true},      {"odd(){}@#$%^&!-_'`~.x", true},
        {"", false},           {"MISSING.TXT", false}, {"a b.txt", false},  // blank
        {"a*b", false},                                 // wildcards, even when a file has that name
        {"a?b", false},        {"caf\xe9.txt", false},  // above 127
        {"GOOD.TXT\\", false}, {"GOOD.TXT:", false},   {"C:", false},
        {"SUBDIR", false},  // a directory
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("'" + c.path + "'");
        EXPECT_EQ(FileExists(c.path), c.exists);
    }
    EXPECT_TRUE(std::filesystem::exists("ONE.TXT"));
    EXPECT_TRUE(std::filesystem::exists("a*b"));
    EXPECT_TRUE(std::filesystem::is_directory("SUBDIR"));
}

// A path with a forward slash is a Linux path, absolute or relative, looked
// up part by part without regard to case; backslash paths are unchanged.
TEST_F(SessionTest, FileExistsTakesLinuxPaths) {
    std::filesystem::create_directories("Doors/Bulletin");
    WriteWholeFile("Doors/Bulletin/door.cfg", "x");
    WriteWholeFile("Doors/Bulletin/a b.txt", "x");
    WriteWholeFile("Doors/Bulletin/caf\xe9.txt", "x");
    WriteWholeFile("Doors/Bulletin/a*b", "x");
    WriteWholeFile("Doors/Bulletin/empty.drp", "");
    const std::string here = std::filesystem::current_path().string();

    struct Case {
        std::string path;
        bool exists;
    } cases[] = {
        {"Doors/Bulletin/door.cfg", true},
        {"DOORS/bulletin/DOOR.CFG", true},  // each part found without regard to case
        {"./doors/bulletin/door.cfg", true},
        {here + "/doors/BULLETIN/door.cfg", true},
        {"DOORS\\BULLETIN\\DOOR.CFG", true},     // the DOS way, as before
        {"Doors/Bulletin/a b.txt", true},        // a blank is part of a Linux name
        {"Doors/Bulletin/caf\xe9.txt", true},    // and so is a byte above 127
        {"Doors/Bulletin/a*b", false},           // wildcards never name a file
        {"Doors/Bulletin/door.cfg\x01", false},  // nor control bytes
        {"Doors/Bulletin/", false},              // a folder
        {"Doors/Bulletin", false},
        {"Doors/Missing/door.cfg", false},
        {"Doors/Bulletin/empty.drp", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("'" + c.path + "'");
        EXPECT_EQ(FileExists(c.path), c.exists);
    }
    EXPECT_FALSE(std::filesystem::exists("Doors/Bulletin/empty.drp")) << "an empty file is deleted as before";
}

TEST_F(SessionTest, FileExistsDeletesAnEmptyFileAsItRejectsIt) {
    WriteWholeFile("EMPTY.DRP", "");
    EXPECT_FALSE(FileExists("EMPTY.DRP"));
    EXPECT_FALSE(std::filesystem::exists("EMPTY.DRP"));
    WriteWholeFile("EMPTY.DRP", "1");
    EXPECT_TRUE(FileExists("EMPTY.DRP"));
    EXPECT_TRUE(std::filesystem::exists("EMPTY.DRP"));
}

TEST_F(SessionTest, FileExistsLeavesNoChannelOpen) {
    WriteWholeFile("GOOD.TXT", "content");
    int16_t before = FileFreeChannel();
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(FileExists("GOOD.TXT"));
    EXPECT_EQ(FileFreeChannel(), before);
}

TEST_F(SessionTest, NextConfigLineContinuesAfterTheLibrarysLines) {
    WriteWholeFile("door.cfg", "1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\nBULL.ANS\r\nBULL.TXT\r\nY\r\n");
    FileOpen(kConfigChannel, "door.cfg", FileMode::Read);
    for (int i = 0; i < 7; ++i) FileReadLine(kConfigChannel);
    EXPECT_EQ(NextConfigLine(), "BULL.ANS");
    EXPECT_EQ(NextConfigLine(), "BULL.TXT");
    EXPECT_EQ(NextConfigLine(), "Y");
    for (int i = 0; i < 3; ++i) EXPECT_EQ(NextConfigLine(), "");  // never past the end
}

TEST_F(SessionTest, NextConfigLineStopsAtAnEndOfFileMark) {
    WriteWholeFile("door.cfg", "1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\nlast\r\n\x1amore\r\n");
    FileOpen(kConfigChannel, "door.cfg", FileMode::Read);
    for (int i = 0; i < 7; ++i) FileReadLine(kConfigChannel);
    EXPECT_EQ(NextConfigLine(), "last");
    EXPECT_EQ(NextConfigLine(), "");
    EXPECT_EQ(NextConfigLine(), "");
}

TEST_F(SessionTest, NextConfigLineInALocalSessionReadsNothing) {
    WriteWholeFile("door.cfg", "1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\nBULL.ANS\r\n");
    FileOpen(kConfigChannel, "door.cfg", FileMode::Read);
    for (int i = 0; i < 7; ++i) FileReadLine(kConfigChannel);
    DoorSession.LocalMode = true;
    EXPECT_EQ(NextConfigLine(), "");
    DoorSession.LocalMode = false;
    EXPECT_EQ(NextConfigLine(), "BULL.ANS");  // the local call read nothing
}

TEST_F(SessionTest, ClockSecondsStartAtTheTimeOfDayAndIgnoreWallClockSteps) {
    struct Case {
        int32_t secs, ms;
        int32_t expected;
    } cases[] = {
        {0, 0, 0},         {1, 0, 1},           {45296, 0, 45296},
        {86399, 0, 86399}, {45296, 499, 45296}, {45296, 500, 45297},  // rounded as the time of day is
        {86399, 600, 0},                                              // the reading of 24:00:00 is midnight
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.secs) + "." + std::to_string(c.ms));
        FakeSetClock(c.secs, c.ms);
        EXPECT_EQ(SessionClockSecs(), c.expected);
        // Summer time ending, an NTP correction, a clock set far ahead: the
        // time of day moves, the arithmetic clock does not.
        for (int64_t step : {-3600000LL, -2000LL, 7200000LL}) FakeStepWallClock(step);
        EXPECT_EQ(SessionClockSecs(), c.expected);
        FakeAdvanceMs(61000);
        EXPECT_EQ(SessionClockSecs(), (c.expected + 61) % 86400);
    }
}

TEST(SessionSecsBetweenTest, CrossesMidnight) {
    EXPECT_EQ(SessionSecsBetween(86000, 400), 800);
    EXPECT_EQ(SessionSecsBetween(100, 100), 0);
    EXPECT_EQ(SessionSecsBetween(100, 160), 60);
    EXPECT_EQ(SessionSecsBetween(0, 86399), 86399);
    EXPECT_EQ(SessionSecsBetween(86399, 0), 1);
}

}  // namespace
