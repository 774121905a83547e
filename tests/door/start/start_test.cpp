/*
 * Runs DoorStart inside the test process on the fake platform. Each test writes a configuration
 * and usually a drop file into a scratch directory, sets the command tail, starts, and then reads
 * the outcome from the global DoorSession and from what the fakes recorded of the line and the
 * console. Rejected input must end in a local session, good input in a caller's session, and a
 * short drop file or an impossible port in a FakeErrorStop. DoorSession and the fakes outlive a
 * start, so loops call Fresh before each one.
 */
#include "door/start/start.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "door/session/session.h"
#include "platform/fake/fake_platform.h"
#include "platform/platform.h"
#include "tests/support/console_text.h"
#include "tests/support/files_text.h"
#include "tests/support/pty_process.h"
#include "tests/support/scratch_dir.h"

namespace {

// Binary mode keeps the line ends exactly as written. An existing file is replaced, which lets a
// case write the good files first and then spoil one of them. The last line is terminated too.
void WriteLines(const std::string& path, const std::vector<std::string>& lines) {
    std::ofstream out(path, std::ios::binary);
    for (const std::string& line : lines) out << line << "\r\n";
}

// Builds a drop file from the few lines that matter, keyed by line number from 1, and leaves the
// rest empty. DropLines(3, {{2, "x"}}) gives "", "x", "". A key above count is silently dropped.
std::vector<std::string> DropLines(int count, const std::map<int, std::string>& lines) {
    std::vector<std::string> all;
    for (int i = 1; i <= count; ++i) {
        auto it = lines.find(i);
        all.push_back(it == lines.end() ? "" : it->second);
    }
    return all;
}

const std::vector<std::string> kGoodConfig = {"caller.drp",   "1",           "7", "5", "38400", "10", "30",
                                              "BULLETIN.ANS", "BULLETIN.TXT"};

// A caller on COM2 with ANSI and 45 minutes.
const std::vector<std::string> kGoodDrop1 = DropLines(kDrop1LineCount, {{1, "COM2:"},
                                                                        {2, "14400"},
                                                                        {10, "JOHN SMITH"},
                                                                        {11, "Springfield, IL"},
                                                                        {19, "45"},
                                                                        {20, "GR"},
                                                                        {38, "Y"}});

class StartTest : public ScratchDirTest {
   protected:
    void SetUp() override {
        EnterEmptyDir();
        Fresh();
    }
    // A door program that has set its fields, on a console left in some
    // other colour than either start-up can choose.
    static void Fresh() {
        FakeReset();
        DoorSession = DoorSessionRecord{};
        DoorSession.DoorName = "Test Door";
        DoorSession.TextFg = 14;
        DoorSession.TextBg = 1;
        DoorSession.StatusFg = 0;
        DoorSession.StatusBg = 7;
        // Gives attribute 0x24, which is neither the 0x07 nor the 0x1E that ExpectInvariants looks
        // for, so a screen that start-up failed to clear is noticed.
        ConsoleSetColor(4, 2);
    }
    void TearDown() override {
        // Start-up leaves the configuration open for NextConfigLine, so the channels are closed
        // before the directory is left.
        FileCloseAll();
        LeaveDir();
    }

    // What holds after every start-up, local or remote.
    static void ExpectInvariants() {
        // The minute under way counts in full: 29 minutes left give 29 * 60 + 59 = 1799 seconds.
        EXPECT_EQ(DoorSession.TimeLimitSecs, DoorSession.MinutesLeft * 60 + 59);
        EXPECT_EQ(DoorSession.CrLf, "\r\n");
        // Idle time is counted from the start, as if a key had just been pressed.
        EXPECT_EQ(DoorSession.LastKeySecs, DoorSession.StartSecs);
        if (DoorSession.RemoteActive) {
            EXPECT_NE(DoorSession.ComPort, 0);
        }
        // The flag must agree with the line itself, in both directions: set when a serial channel
        // is open and clear when none is.
        EXPECT_EQ(DoorSession.RemoteActive, FakeSerialIsOpen());
        EXPECT_EQ(DoorSession.DoorName, "Test Door");
        // The first screen: cleared in the reset colours for an ANSI caller,
        // in the door's text colours otherwise, with the status rows under it.
        auto textAttr = static_cast<uint8_t>(
            DoorSession.AnsiEnabled ? 0x07 : DoorSession.TextBg << 4 | DoorSession.TextFg);
        // For a caller without ANSI the expected value is 1 << 4 | 14 = 0x1E, with the background
        // in the high half. The first and last cells stand for the whole text area.
        EXPECT_EQ(ConsoleAttrAt(1, 1), textAttr);
        EXPECT_EQ(ConsoleAttrAt(23, 80), textAttr);
        // The window ends at row 23, so scrolling text cannot run over the status rows.
        EXPECT_EQ(ConsoleWindow().bottom, 23);
        // The name starts in the second column: console rows and columns count from 1, but the
        // row's text is indexed from 0.
        EXPECT_EQ(ConsoleRowText(24).substr(1, DoorSession.UserName.size()), DoorSession.UserName);
    }
};

// One input that start-up must turn down. setUp runs in an empty directory, so it has to write
// every file the case relies on.
struct LocalCase {
    const char* name;
    const char* tail;
    std::function<void()> setUp;       // writes the files this case needs
    std::vector<std::string> deleted;  // empty files start-up must have removed
};

void WriteGoodFiles() {
    WriteLines("door.cfg", kGoodConfig);
    WriteLines("caller.drp", kGoodDrop1);
}

// lineNo counts from 1 as in the file and must lie within kGoodConfig, since the index is not
// checked. The list is copied, so the shared good configuration stays as it is.
std::vector<std::string> ConfigWith(int lineNo, const std::string& text) {
    std::vector<std::string> lines = kGoodConfig;
    lines[lineNo - 1] = text;
    return lines;
}

// A good drop file naming COM2 is on disk in all but one case, so a start-up
// that took the wrong turn would open the line and the checks would see it.
const LocalCase kLocalCases[] = {
    {"no command line", "", WriteGoodFiles, {}},
    {"only blanks", "   ", WriteGoodFiles, {}},
    {"tab is not a separator", "\tdoor.cfg", WriteGoodFiles, {}},
    {"asterisk in the path",
     "door*.cfg",
     [] {
         // The file really exists under that name, so it is the asterisk that gets the path turned
         // down and not a missing file.
         WriteGoodFiles();
         WriteLines("door*.cfg", kGoodConfig);
     },
     {}},
    {"wildcard in a Linux path",
     "sub/door*.cfg",
     [] {
         WriteGoodFiles();
         // The folder has to come first, because opening a file for writing does not create its
         // parent.
         std::filesystem::create_directory("sub");
         WriteLines("sub/door*.cfg", kGoodConfig);
     },
     {}},
    {"path ending in a colon",
     "door.cfg:",
     [] {
         // Linux allows the colon in a name, so this file exists too and only the path check can
         // turn it down.
         WriteGoodFiles();
         WriteLines("door.cfg:", kGoodConfig);
     },
     {}},
    {"configuration missing", "other.cfg", WriteGoodFiles, {}},
    {"configuration is a directory",
     "cfgdir",
     [] {
         WriteGoodFiles();
         std::filesystem::create_directory("cfgdir");
     },
     {}},
    {"configuration empty",
     "door.cfg",
     [] {
         WriteGoodFiles();
         WriteWholeFile("door.cfg", "");
     },
     {"door.cfg"}},
    {"bad layout",
     "door.cfg",
     [] {
         WriteGoodFiles();
         WriteLines("door.cfg", ConfigWith(2, "5"));
     },
     {}},
    {"bad speed after node and interrupt line were stored",
     "door.cfg",
     [] {
         // The speed is read after the node and the interrupt line. The test still expects
         // NodeText "0" and no ComOptions, so values already taken from the file must not survive
         // the rejection.
         WriteGoodFiles();
         WriteLines("door.cfg", ConfigWith(5, "14400"));
     },
     {}},
    {"drop file missing", "door.cfg", [] { WriteLines("door.cfg", kGoodConfig); }, {}},
    {"drop file empty",
     "door.cfg",
     [] {
         WriteGoodFiles();
         WriteWholeFile("caller.drp", "");
     },
     {"caller.drp"}},
    {"drop file path with a blank",
     "door.cfg",
     [] {
         // The configuration names this file and it holds a good drop, so the blank in its name is
         // the only ground for rejection.
         WriteGoodFiles();
         WriteLines("door.cfg", ConfigWith(1, "caller .drp"));
         WriteLines("caller .drp", kGoodDrop1);
     },
     {}},
};

TEST_F(StartTest, LocalSessionOnEveryRejection) {
    for (const LocalCase& c : kLocalCases) {
        SCOPED_TRACE(c.name);
        Fresh();
        // A marker set after Fresh, which would wipe it. Finding it again shows that a local start
        // leaves the drop file lines alone.
        DoorSession.Drop1Lines[3] = "kept";
        // A new directory for each case, so that files such as "door*.cfg" from an earlier one
        // cannot influence the next.
        EnterEmptyDir();
        c.setUp();
        FakeSetCommandTail(c.tail);

        DoorStart();

        EXPECT_TRUE(DoorSession.LocalMode);
        EXPECT_EQ(DoorSession.UserName, "Sysop");
        EXPECT_TRUE(DoorSession.AnsiEnabled);
        EXPECT_EQ(DoorSession.ConnectText, "(LOCAL)");
        EXPECT_EQ(DoorSession.CallerLocation, "local system");
        EXPECT_EQ(DoorSession.ComPort, 0);
        EXPECT_EQ(DoorSession.ComPortText, "COM0:");
        EXPECT_FALSE(DoorSession.RemoteActive);
        EXPECT_EQ(DoorSession.DropFilePath, "");
        EXPECT_EQ(DoorSession.DropLayout, 0);
        EXPECT_EQ(DoorSession.NodeText, "0");
        EXPECT_EQ(DoorSession.ComOptions, "");
        // The local defaults apply whatever the configuration said, also in the case whose file
        // asks for 14400.
        EXPECT_EQ(DoorSession.BaudText, "38400");
        EXPECT_EQ(DoorSession.IdleLimitSecs, 300);
        EXPECT_EQ(DoorSession.MinutesLeft, 9999);
        // 9999 * 60 + 59, the same rule as for a caller.
        EXPECT_EQ(DoorSession.TimeLimitSecs, 599999);
        EXPECT_EQ(DoorSession.Drop1Lines[3], "kept");
        EXPECT_EQ(FakeSerialOpenText(), "");
        EXPECT_EQ(FakeSerialOutput(), "");
        EXPECT_TRUE(FakeErrorMessages().empty());
        // Most cases have a configuration with bulletin names in it, yet a local session must not
        // hand them to the door program.
        EXPECT_EQ(NextConfigLine(), "");
        for (const std::string& path : c.deleted) EXPECT_FALSE(std::filesystem::exists(path)) << path;
        ExpectInvariants();
    }
}

// One accepted pair of configuration and drop file, with what start-up must make of it. minutes is
// the expected MinutesLeft, not the figure in the drop file.
struct RemoteCase {
    const char* name;
    const char* tail;
    std::vector<std::string> config;
    std::vector<std::string> drop;
    const char* openText;  // "" when no serial channel may be opened
    const char* callerBytes;
    const char* user;
    int16_t port;
    int16_t minutes;
};

// clang-format off
const RemoteCase kRemoteCases[] = {
    {"layout 1 on COM2, first word of the tail", "  door.cfg extra words", kGoodConfig, kGoodDrop1, "COM2:38400,N,8,1,DT,IR5", "\x1b[0m\x0c", "John Smith", 2, 29},
    {"layout 1 on port 0", "door.cfg", kGoodConfig, [] {auto d = kGoodDrop1; d[0] = "COM0:"; d[18] = "20"; return d;}(), "", "", "John Smith", 0, 19},
    {"layout 2 on COM1, no ANSI, no interrupt line", "door.cfg", {"caller.drp", "2", "1", "0", "2400", "5", "0"}, DropLines(kDrop2LineCount, {{4, "COM1"}, {5, "2400"}, {7, "ANN"}, {8, "LEE"}, {10, "0"}, {12, "60"}}), "COM1:2400,N,8,1,DT", "\x0c", "Ann Lee", 1, 59},
    {"layout 3 on port 4", "door.cfg", {"caller.drp", "3", "2", "15", "115200", "5", "30"}, DropLines(kDrop3LineCount, {{3, "MARY JONES"}, {14, "1"}, {16, "1800"}, {20, "28800"}, {21, "4"}}), "COM4:115200,N,8,1,DT,IR15", "\x1b[0m\x0c", "Mary Jones", 4, 29},
};
// clang-format on

TEST_F(StartTest, RemoteSessionFromConfigurationAndDropFile) {
    for (const RemoteCase& c : kRemoteCases) {
        SCOPED_TRACE(c.name);
        Fresh();
        // Every case writes both files anew, so the loop can stay in one directory.
        WriteLines("door.cfg", c.config);
        WriteLines("caller.drp", c.drop);
        FakeSetCommandTail(c.tail);

        DoorStart();

        EXPECT_FALSE(DoorSession.LocalMode);
        // Names in capitals come out in mixed case, and layout 2 joins its two name lines: ANN and
        // LEE become Ann Lee.
        EXPECT_EQ(DoorSession.UserName, c.user);
        EXPECT_EQ(DoorSession.ComPort, c.port);
        // The smaller of the drop file's time and the cap, less one. 45 minutes capped at 30 give
        // 29, 60 with no cap give 59, and layout 3's 1800 seconds are 30 minutes and give 29.
        EXPECT_EQ(DoorSession.MinutesLeft, c.minutes);
        // The speed comes from the configuration, not from the drop file's 14400. The IR part
        // appears only when the interrupt line is not 0, as the layout 2 case shows.
        EXPECT_EQ(FakeSerialOpenText(), c.openText);
        // Port 0 is still a caller's session with the caller's name and time, but no line is
        // opened and nothing is sent.
        bool opened = std::string(c.openText) != "";
        EXPECT_EQ(DoorSession.RemoteActive, opened);
        if (opened) {
            EXPECT_EQ(FakeSerialChannel(), kRemoteChannel);
        }
        // An ANSI caller gets the colour reset before the form feed, a caller without ANSI the
        // form feed alone.
        EXPECT_EQ(FakeSerialOutput(), c.callerBytes);
        // The door program's own settings follow where the library stopped.
        EXPECT_EQ(NextConfigLine(), c.config.size() > 7 ? c.config[7] : "");
        ExpectInvariants();
    }
}

// The sample installation the README's demo and the end-to-end tests run.
TEST_F(StartTest, SampleInstallationStartsEachLayout) {
    struct Sample {
        const char* config;
        const char* user;
        const char* location;
        const char* connect;
        const char* node;
        const char* openText;
        int16_t idleSecs;
        int16_t minutes;
    };
    // clang-format off
    const Sample samples[] = {
        {"door.cfg", "Harold Pike", "Bramble Creek, OR", "(38400E)", "1", "", 300, 44},
        {"door2.cfg", "Delia Morrow", "Cedar Hollow, WA", "(33600E)", "2", "COM1:38400,N,8,1,DT,IR4", 300, 44},
        {"door3.cfg", "Walter Quinn", "(from parts unknown)", "(28800)", "3", "COM1:19200,N,8,1,DT", 600, 44},
        {"door4.cfg", "Marta Lindqvist", "(from parts unknown)", "(38400)", "4", "COM1:38400,N,8,1,DT", 300, 44},
    };
    // clang-format on
    std::filesystem::copy(ExamplesDir() + "/bulletin", ".", std::filesystem::copy_options::recursive);
    // The samples share one copied directory, and each configuration picks its own drop file
    // there. door.cfg opens no line, so its expected open text is empty.
    for (const Sample& sample : samples) {
        SCOPED_TRACE(sample.config);
        Fresh();
        FakeSetCommandTail(sample.config);

        DoorStart();

        EXPECT_FALSE(DoorSession.LocalMode);
        EXPECT_TRUE(DoorSession.AnsiEnabled);
        EXPECT_EQ(DoorSession.UserName, sample.user);
        EXPECT_EQ(DoorSession.CallerLocation, sample.location);
        EXPECT_EQ(DoorSession.ConnectText, sample.connect);
        EXPECT_EQ(DoorSession.NodeText, sample.node);
        EXPECT_EQ(FakeSerialOpenText(), sample.openText);
        EXPECT_EQ(DoorSession.IdleLimitSecs, sample.idleSecs);
        EXPECT_EQ(DoorSession.MinutesLeft, sample.minutes);
        // The bulletin door's settings, with the DOS-style names of the bulletins.
        EXPECT_EQ(NextConfigLine(), "BULLETIN.ANS");
        // Each call reads one line further, so this check relies on the one before it.
        EXPECT_EQ(NextConfigLine(), "BULLETIN.TXT");
        ExpectInvariants();
    }
}

// Unlike the rejections above, a port that cannot be opened does not fall back to a local session.
// The fake throws at the error stop, and FAIL is reached only if DoorStart returns.
TEST_F(StartTest, PortTheLineCannotHaveStopsNamingTheOpenText) {
    WriteLines("door.cfg", kGoodConfig);
    auto drop = kGoodDrop1;
    drop[0] = "COM5:";
    WriteLines("caller.drp", drop);
    FakeSetCommandTail("door.cfg");
    try {
        DoorStart();
        FAIL() << "a drop file naming COM5: started a session";
    } catch (const FakeErrorStop& stop) {
        EXPECT_NE(stop.message.find("COM5:38400,N,8,1,DT,IR5"), std::string::npos) << stop.message;
    }
}

TEST_F(StartTest, ShortDropFileStopsNamingIt) {
    WriteLines("door.cfg", kGoodConfig);
    // Leaves out the last line, so the file is one short of kDrop1LineCount. A missing or empty
    // drop file means a local session, but one that is cut short stops the door.
    WriteLines("caller.drp", std::vector<std::string>(kGoodDrop1.begin(), kGoodDrop1.end() - 1));
    FakeSetCommandTail("door.cfg");
    try {
        DoorStart();
        FAIL() << "a 51-line drop file started a session";
    } catch (const FakeErrorStop& stop) {
        EXPECT_NE(stop.message.find("caller.drp"), std::string::npos) << stop.message;
    }
}

TEST_F(StartTest, StartClockReadsTheTimeOfDayOnce) {
    struct Case {
        const char* shown;
        int32_t secs, ms;
        int32_t expected;
    };
    // The time is rounded to the nearest second: 6.5 gives 7, and 86399.7 rounds up to 86400,
    // which wraps to 0 at midnight. 13:45:30 is 13 * 3600 + 45 * 60 + 30 = 49530.
    const Case cases[] = {{"00:00:00", 0, 0, 0},
                          {"13:45:30", 49530, 0, 49530},
                          {"23:59:59", 86399, 0, 86399},
                          {"00:00:00", 86399, 700, 0},
                          {"00:00:07", 6, 500, 7}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        // Clears what the previous case stored, so a StartClock that set nothing could not pass on
        // old values.
        DoorSession = DoorSessionRecord{};
        FakeSetClock(c.secs, c.ms);
        EXPECT_EQ(TimeOfDay(), c.shown);
        StartClock();
        EXPECT_EQ(DoorSession.StartSecs, c.expected);
        // Both fields must come from a single reading; two readings could fall on either side of a
        // second.
        EXPECT_EQ(DoorSession.LastKeySecs, c.expected);
        EXPECT_EQ(DoorSession.CrLf, "\r\n");
    }
}

}  // namespace
