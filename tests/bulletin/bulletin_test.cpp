// The bulletin door's whole run on the scripted platform: its settings, its
// prompts, the choice of bulletin, and the bytes a caller receives.
#include "bulletin/bulletin.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>

#include "door/door.h"
#include "platform/fake/fake_platform.h"
#include "tests/support/caller_texts.h"
#include "tests/support/drop_text.h"
#include "tests/support/files_text.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/session_fixture.h"

namespace {

// Runs the door from its command line to its exit on a fake platform, then compares the recorded
// bytes, delays, screen cells and log lines with what a caller and a sysop should get. RunDoor
// writes the drop file and the configuration into the scratch folder, queues the caller's keys and
// returns the exit code; the tests read the results afterwards. DoorSession and the fake platform
// are global, so SetUp clears both, and the fixture's table tests call it again for each case. The
// settings tests call the parsing and prompt functions directly, without a run.
const std::string kBanner(kBulletinBanner);

// A host's 52-line drop file for one caller.
std::string DropFile(const std::string& port, bool ansi, const std::string& minutes) {
    return Layout1DropText({.port = port, .minutes = minutes, .ansi = ansi, .filler = "x"});
}

// The door's configuration: the library's seven lines, then the bulletin
// door's four.
std::string Config(const std::string& ansiPath, const std::string& plainPath, const std::string& paging,
                   const std::string& delay) {
    return "CALLER.DRP\r\n1\r\n1\r\n4\r\n38400\r\n5\r\n60\r\n" + ansiPath + "\r\n" + plainPath + "\r\n" +
           paging + "\r\n" + delay + "\r\n";
}

// Both ends are included, so Numbered("news ", 1, 22) is one full page before the more-prompt and
// Numbered("news ", 23, 23) is the single line after it.
std::string Numbered(const std::string& stem, int first, int last) {
    std::string text;
    for (int i = first; i <= last; ++i) text += stem + std::to_string(i) + "\r\n";
    return text;
}

class BulletinTest : public ScratchDirTest {
   protected:
    void SetUp() override {
        FakeReset();
        DoorSession = DoorSessionRecord{};
        EnterEmptyDir();
        // The two files hold different words, so the bytes sent tell which bulletin was chosen.
        WriteWholeFile("COLOUR.ANS", kEsc + "[1;33;44mcolour" + kReset + "\r\n");
        WriteWholeFile("PLAIN.TXT", "plain\r\n");
    }
    void TearDown() override {
        FakeReset();
        LeaveDir();
    }

    // Starts the door for a caller on COM1 with the given settings; the key
    // texts arrive from the caller a second apart.
    static int RunDoor(bool ansi, const std::string& config, const std::vector<std::string>& keys,
                       const std::string& minutes = "45") {
        // Both files have to exist before BulletinRun starts, since the command tail names the
        // configuration and its first line names the drop file.
        WriteWholeFile("CALLER.DRP", DropFile("COM1:", ansi, minutes));
        WriteWholeFile("door.cfg", config);
        FakeSetCommandTail("door.cfg");
        CallerTypes(keys);
        // The run ends through the platform's exit, which ExitCodeOf turns into a return value, so
        // the test goes on and can look at what was recorded.
        return ExitCodeOf([] { BulletinRun(); });
    }
};

TEST(BulletinSettingsTest, PagingIsAOneLetterY) {
    struct Case {
        std::string text;
        int16_t paging;
    };
    // True is -1, as in BASIC. The whole text has to be the one letter: a blank on either side or
    // a longer word such as YES counts as off.
    const Case cases[] = {{"Y", -1}, {"y", -1}, {"Y ", 0}, {" Y", 0}, {"YES", 0}, {"N", 0}, {"", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE("\"" + c.text + "\"");
        EXPECT_EQ(BulletinPaging(c.text), c.paging);
    }
}

TEST(BulletinSettingsTest, DelayIsClampedAndRoundedHalfToEven) {
    struct Case {
        std::string text;
        int32_t delay;
    };
    // Ties go to the even neighbour: 2.5 gives 2, 3.5 gives 4, and 9999.5 gives 10000, which is
    // still within the upper limit. Text after the number is dropped, so "1.5.5" is read as 1.5
    // and gives 2. NumberValue would read "1e1" as 10; a delay stops at the E and gives 1, and
    // ".5e1" is 0.5, a tie that goes down to 0.
    const Case cases[] = {
        {"0", 0},
        {"5", 5},
        {"  12", 12},
        {"20000", 10000},
        {"10000", 10000},
        {"-5", 0},
        {"abc", 0},
        {"", 0},
        {"0.4", 0},
        {"0.6", 1},
        {"2.5", 2},
        {"3.5", 4},
        {"7 secs", 7},
        {"9999.5", 10000},
        {"+3", 3},
        // No exponent: the number ends where the E begins.
        {"1e1", 1},
        {"1E9", 1},
        {"2.5e3", 2},
        {"1d2", 1},
        {" \t\n6", 6},
        {"1.5.5", 2},
        {".5e1", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("\"" + c.text + "\"");
        EXPECT_EQ(BulletinDelay(c.text), c.delay);
    }
}

TEST(BulletinSettingsTest, PromptsWithAndWithoutAnsi) {
    // This test has no fixture, so it clears the global session itself rather than rely on what an
    // earlier test left there.
    DoorSession = DoorSessionRecord{};
    DoorSession.AnsiEnabled = false;
    EXPECT_EQ(BulletinMorePrompt(), "[S]top, [ENTER] for More");
    EXPECT_EQ(BulletinPressKeyPrompt(), "[Press a key]");
    DoorSession.AnsiEnabled = true;
    EXPECT_EQ(BulletinMorePrompt(), kColourMore);
    EXPECT_EQ(BulletinPressKeyPrompt(), kColourPressKey);
}

TEST(BulletinSettingsTest, BannerNamesTheProgramAndVersion) {
    EXPECT_EQ(kBanner.size(), 78u);
    EXPECT_NE(kBanner.find("Bulletin"), std::string::npos);
    EXPECT_NE(kBanner.find("v3.00"), std::string::npos);
}

TEST_F(BulletinTest, AnsiCallerGetsEveryByteInOrder) {
    std::string bulletin = Numbered("news ", 1, 23);
    WriteWholeFile("COLOUR.ANS", bulletin);
    EXPECT_EQ(RunDoor(true, Config("COLOUR.ANS", "PLAIN.TXT", "Y", "0"), {"\r", "k"}), 0);
    EXPECT_EQ(FakeSerialOpenText(), "COM1:38400,N,8,1,DT,IR4");
    // The string is compared as a whole, so an extra, missing or reordered colour code fails the
    // test. After each prompt is erased the banner's dark grey is put back, because the bulletin's
    // own text changed no colour.
    EXPECT_EQ(FakeSerialOutput(), kReset + "\f" + kDarkGrey + kBanner + "\r\n" + "\f" +
                                      Numbered("news ", 1, 22) + kColourMore + kMoreErase + kDarkGrey +
                                      Numbered("news ", 23, 23) + kColourPressKey + kKeyErase + kDarkGrey)
        << "a bulletin that sets no colours of its own is shown in the banner's colour";
    // With a delay setting of 0 the door waits for a key, so no timed pause may be recorded.
    EXPECT_TRUE(FakeDelays().empty());
    EXPECT_EQ(ReadWholeFile(kErrorLogPath), "");
}

TEST_F(BulletinTest, CallerWithoutAnsiGetsPlainText) {
    WriteWholeFile("PLAIN.TXT", Numbered("plain ", 1, 30));
    EXPECT_EQ(RunDoor(false, Config("COLOUR.ANS", "PLAIN.TXT", "y", "0"), {"S", "k"}), 0);
    EXPECT_EQ(FakeSerialOutput(), "\f" + kBanner + "\r\n" + "\f" + Numbered("plain ", 1, 22) +
                                      "[S]top, [ENTER] for More" + kMoreErase + "[Press a key]" + kKeyErase);
}

TEST_F(BulletinTest, ChoiceOfBulletin) {
    struct Case {
        const char* name;
        bool ansi;
        std::string ansiPath;
        std::string ansiFile;  // what COLOUR.ANS holds; "" leaves it empty
        std::string shown;
    };
    const std::string colour = kEsc + "[1;33;44mcolour" + kReset;
    // Whatever makes the colour file unusable, the caller falls back to the plain one. The second
    // row asks for colour.ans while the disk holds COLOUR.ANS, so the name has to be matched
    // without regard to case.
    const Case cases[] = {
        {"ANSI caller, colour file usable", true, "COLOUR.ANS", colour, colour},
        {"ANSI caller, DOS-style name", true, "colour.ans", colour, colour},
        {"ANSI caller, colour file missing", true, "GONE.ANS", colour, "plain"},
        {"ANSI caller, colour file empty", true, "COLOUR.ANS", "", "plain"},
        {"ANSI caller, name with a blank", true, "COLOUR .ANS", colour, "plain"},
        {"ANSI caller, a directory", true, "BULLS", colour, "plain"},
        {"caller without ANSI", false, "COLOUR.ANS", colour, "plain"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        mkdir("BULLS", 0755);
        // An empty ansiFile must give a file of zero bytes; with the CR LF added it would hold two
        // bytes and no longer be the empty case.
        WriteWholeFile("COLOUR.ANS", c.ansiFile.empty() ? "" : c.ansiFile + "\r\n");
        // Paging off and a one-second delay keep prompts out of the output, so what follows the
        // banner is just the bulletin.
        EXPECT_EQ(RunDoor(c.ansi, Config(c.ansiPath, "PLAIN.TXT", "N", "1"), {}), 0);
        std::string sent = FakeSerialOutput();
        std::string afterBanner = sent.substr(sent.find(kBanner) + kBanner.size());
        EXPECT_EQ(afterBanner, "\r\n\f" + c.shown + "\r\n");
    }
}

TEST_F(BulletinTest, ColourFileIsNotLookedAtForACallerWithoutAnsi) {
    WriteWholeFile("COLOUR.ANS", "");
    RunDoor(false, Config("COLOUR.ANS", "PLAIN.TXT", "N", "1"), {});
    // The deletion serves as the probe: the file survives the plain caller's run and is gone after
    // the ANSI caller's run below.
    EXPECT_EQ(access("COLOUR.ANS", F_OK), 0) << "an empty colour file is only deleted when it is checked";
    SetUp();
    WriteWholeFile("COLOUR.ANS", "");
    RunDoor(true, Config("COLOUR.ANS", "PLAIN.TXT", "N", "1"), {});
    EXPECT_NE(access("COLOUR.ANS", F_OK), 0);
}

// The sysop hears why a bulletin was not shown: the reason of the one file
// check, not of a second look after that check deleted an empty file.
TEST_F(BulletinTest, TellsTheSysopWhyABulletinIsNotShown) {
    struct Case {
        const char* name;
        const char* path;  // made into what the case says
        bool fifo;         // a FIFO; otherwise an empty file
        std::string told;
    };
    const Case cases[] = {
        {"an empty colour bulletin", "COLOUR.ANS", false,
         "the colour bulletin \"COLOUR.ANS\" cannot be used: it was empty (now deleted); the plain one is "
         "shown"},
        {"a FIFO as the colour bulletin", "COLOUR.ANS", true,
         "the colour bulletin \"COLOUR.ANS\" cannot be used: it is not a regular file; the plain one is "
         "shown"},
        {"a FIFO as the plain bulletin", "PLAIN.TXT", true,
         "the plain bulletin \"PLAIN.TXT\" cannot be used: it is not a regular file; no bulletin is shown"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        // SetUp has already made both bulletins, and mkfifo fails on a name that exists.
        std::remove(c.path);
        if (c.fifo)
            ASSERT_EQ(mkfifo(c.path, 0644), 0);
        else
            WriteWholeFile(c.path, "");
        // A caller without ANSI gets the plain bulletin; the FIFO of the
        // plain one is looked at either way.
        EXPECT_EQ(
            RunDoor(std::string(c.path) == "COLOUR.ANS", Config("COLOUR.ANS", "PLAIN.TXT", "N", "1"), {}), 0);
        // A match in one log line is enough, since the run may log other lines as well.
        bool told = false;
        for (const std::string& line : FakeLogLines()) told = told || line.find(c.told) != std::string::npos;
        EXPECT_TRUE(told) << ::testing::PrintToString(FakeLogLines());
    }
}

TEST_F(BulletinTest, BannerStaysOnlyWhenNoBulletinIsShown) {
    struct Case {
        const char* name;
        std::string plainPath;
        bool bannerStays;
    };
    const Case cases[] = {
        {"bulletin shown", "PLAIN.TXT", false},
        {"bulletin missing", "GONE.TXT", true},
        {"no path at all", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        EXPECT_EQ(RunDoor(false, Config("", c.plainPath, "N", "3"), {}), 0);
        std::string row;
        // Console rows and columns count from 1, and the banner is 78 characters long. A bulletin
        // that is shown clears the screen first, so row 1 then holds something else.
        for (int col = 1; col <= 78; ++col) row += static_cast<char>(ConsoleCharAt(1, col));
        EXPECT_EQ(row == kBanner, c.bannerStays) << row;
    }
}

TEST_F(BulletinTest, BannerIsDarkGreyOnTheConsole) {
    EXPECT_EQ(RunDoor(true, Config("", "GONE.TXT", "N", "3"), {}), 0);
    // The cast keeps a character code above 127 from turning negative where char is signed.
    EXPECT_EQ(ConsoleCharAt(1, 1), static_cast<uint8_t>(kBanner[0]));
    // In a text-mode attribute the low four bits are the foreground and the next three the
    // background: 0x08 is colour 8, dark grey, on black.
    EXPECT_EQ(ConsoleAttrAt(1, 1), 0x08);
    EXPECT_EQ(ConsoleAttrAt(1, 78), 0x08);
}

TEST_F(BulletinTest, TooLargeBulletinClearsAndShowsNothing) {
    // One byte over the limit, the smallest size that is refused.
    WriteWholeFile("PLAIN.TXT", std::string(kMaxShowFileBytes + 1, 'x'));
    EXPECT_EQ(RunDoor(false, Config("", "PLAIN.TXT", "N", "0"), {"k"}), 0);
    // The second form feed still goes out, so the caller's screen is cleared although no bulletin
    // text follows.
    EXPECT_EQ(FakeSerialOutput(), "\f" + kBanner + "\r\n\f" + "[Press a key]" + kKeyErase);
}

TEST_F(BulletinTest, DelayOrKeypress) {
    struct Case {
        const char* name;
        std::string delay;
        std::vector<int32_t> delays;
        bool prompted;
    };
    // The choice depends on the value after clamping and rounding: "0.4" becomes 0 and asks for a
    // key, just as "soon" does, while "20000" pauses for 10000.
    const Case cases[] = {
        {"delay", "5", {5}, false},
        {"delay clamped", "20000", {10000}, false},
        {"zero asks for a key", "0", {}, true},
        {"rounded to zero asks for a key", "0.4", {}, true},
        {"not a number asks for a key", "soon", {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        EXPECT_EQ(RunDoor(false, Config("", "PLAIN.TXT", "N", c.delay), {"k"}), 0);
        EXPECT_EQ(FakeDelays(), c.delays);
        std::string sent = FakeSerialOutput();
        EXPECT_EQ(sent.find("[Press a key]") != std::string::npos, c.prompted);
    }
}

TEST_F(BulletinTest, LocalSessionIgnoresTheDoorsSettings) {
    // A configuration whose drop file is missing makes the session local; its
    // lines 8 to 11 are then not read.
    WriteWholeFile("door.cfg", Config("COLOUR.ANS", "PLAIN.TXT", "Y", "5"));
    FakeSetCommandTail("door.cfg");
    // No caller is connected in a local session, so the key comes from the console. It is needed
    // because the unread delay of 5 leaves the door asking for a key.
    FakeKey("k", FakeNowMs() + 1000);
    EXPECT_EQ(ExitCodeOf([] { BulletinRun(); }), 0);
    EXPECT_TRUE(DoorSession.LocalMode);
    EXPECT_TRUE(FakeDelays().empty()) << "the delay setting was not read";
    std::string row;
    for (int col = 1; col <= 78; ++col) row += static_cast<char>(ConsoleCharAt(1, col));
    EXPECT_EQ(row, kBanner) << "no bulletin was shown";
    EXPECT_EQ(DoorSession.DoorName, "Sample Door");
    EXPECT_EQ(DoorSession.IdleMessage, "Apparently you've fallen asleep!");
    EXPECT_FALSE(DoorSession.TypeAhead);
}

TEST_F(BulletinTest, NoTimeLeftEndsAtTheFirstPrompt) {
    // Zero minutes and no keys: the run can end only because the time check acts while the prompt
    // waits.
    EXPECT_EQ(RunDoor(false, Config("", "PLAIN.TXT", "N", "0"), {}, "0"), 0);
    std::string sent = FakeSerialOutput();
    const std::string message = "You're outta time for today!";
    // Without this guard a shorter output would make the subtraction below wrap around and substr
    // throw.
    ASSERT_GE(sent.size(), message.size());
    EXPECT_EQ(sent.substr(sent.size() - message.size()), message);
    // The one recorded pause is the two seconds the message stays up; the configured delay is 0.
    EXPECT_EQ(FakeDelays(), std::vector<int32_t>{2});
    std::string log = ReadWholeFile(kErrorLogPath);
    EXPECT_NE(log.find("User : Jane Caller\r\nError: time expired\r\n"), std::string::npos) << log;
}

TEST_F(BulletinTest, HangUpAtTheMorePrompt) {
    WriteWholeFile("PLAIN.TXT", Numbered("plain ", 1, 40));
    // The modem status changes five seconds in, when the first 22 of the 40 lines are out and the
    // door waits at the more-prompt with no key coming.
    FakeModemStatus(0x30, FakeNowMs() + 5000);
    EXPECT_EQ(RunDoor(false, Config("", "PLAIN.TXT", "Y", "0"), {}), 0);
    std::string sent = FakeSerialOutput();
    // The prompt is 24 characters long, so this shows that nothing was sent after it, neither an
    // erase nor more text.
    EXPECT_EQ(sent.substr(sent.size() - 24), "[S]top, [ENTER] for More");
    std::string log = ReadWholeFile(kErrorLogPath);
    EXPECT_NE(log.find("Error: no carrier\r\n"), std::string::npos);
    // Searches again from just past the first record, which the line above has shown to exist.
    EXPECT_EQ(log.find("Error: ", log.find("Error: ") + 1), std::string::npos) << "one record";
}

}  // namespace
