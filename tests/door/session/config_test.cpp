/*
 * Writes small door.cfg files into a scratch directory, has ReadConfig parse them, and checks what
 * it leaves in the global DoorSession. The first seven lines fill the session fields;
 * NextConfigLine then hands the door program whatever follows them. A bad layout or speed switches
 * to local mode, while a file that is too short ends in an error stop. Because DoorSession
 * outlives a test, it is reset before each one and again before each table case.
 */
#include "door/session/config.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "door/session/session.h"
#include "platform/fake/fake_platform.h"
#include "platform/platform.h"
#include "tests/support/scratch_dir.h"

namespace {

class ConfigTest : public ScratchDirTest {
   protected:
    void SetUp() override {
        FakeReset();
        DoorSession = DoorSessionRecord{};
        EnterEmptyDir();
    }
    void TearDown() override {
        // Runs even after an error stop, so a file that a test left open is closed before the
        // directory is left.
        FileCloseAll();
        LeaveDir();
    }

    // Ends the lines with CR LF itself. The stream is binary so that no platform turns the LF into
    // a second CR LF pair, and it is closed on return, before ReadConfig opens the file.
    static void WriteConfig(const std::vector<std::string>& lines) {
        std::ofstream out("door.cfg", std::ios::binary);
        for (const std::string& line : lines) out << line << "\r\n";
    }
};

// One configuration file and the session fields expected after reading it. The values are those of
// a reset session wherever reading stopped before the field was set.
struct ConfigCase {
    const char* name;
    std::vector<std::string> lines;  // lines 1 to 7
    bool local;
    int16_t layout;
    // The number at the start of the line, written out anew: " 7 east" gives "7", "-2.50" gives
    // "-2.5", and a text without a number gives "0". An empty line gives "?".
    const char* node;
    // Built from the IRQ line as it was written. 1 and 16 are out of range and leave the option
    // empty without rejecting the file; 2 and 15 are accepted.
    const char* comOptions;
    // The rounded speed, not the text of the line: 9600.4 is stored as "9600". A half goes to the
    // even number, so 110.5 becomes the accepted 110 but 74.5 becomes 74, which is refused.
    const char* baud;
    // Minutes times 60, rounded half to even: 0.375 gives 22.5 and so 22. 546.125 gives 32767.5
    // and is held at 32767, but 547 gives 0, as do zero and negative minutes.
    int16_t idleSecs;
    // One minute less than configured, taken off before rounding: 31.5 becomes 30.5 and then 30,
    // where rounding first would give 31. The result is held at 9999; a configured 0 or less gives
    // 0.
    int16_t minutes;
    // The whole minutes plus 59 seconds, so 29 gives 29 * 60 + 59 = 1799, one second short of the
    // configured 30 minutes. For -1 the same sum gives -1. With a configured time of 0 or less it
    // is 0, not 59.
    int32_t limitSecs;
};

// Each case changes one or two lines of an accepted file. Rejections leave
// the fields after the faulty line untouched (start-up overwrites them all).
// clang-format off
const ConfigCase kConfigCases[] = {
    {"accepted example", {"door.drp", "1", "2", "4", "38400", "5", "30"}, false, 1, "2", ",IR4", "38400", 300, 29, 1799},
    {"layout 3", {"d", "3", "2", "4", "38400", "5", "30"}, false, 3, "2", ",IR4", "38400", 300, 29, 1799},
    {"layout with blank after", {"d", "1 ", "2", "4", "38400", "5", "30"}, true, 0, "", "", "", 0, 0, 0},
    {"layout with blank before", {"d", " 1", "2", "4", "38400", "5", "30"}, true, 0, "", "", "", 0, 0, 0},
    {"layout 4 (DOOR32.SYS)", {"d", "4", "2", "4", "38400", "5", "30"}, false, 4, "2", ",IR4", "38400", 300, 29, 1799},
    {"layout 5", {"d", "5", "2", "4", "38400", "5", "30"}, true, 0, "", "", "", 0, 0, 0},
    {"layout empty", {"d", "", "2", "4", "38400", "5", "30"}, true, 0, "", "", "", 0, 0, 0},
    {"layout 1.0", {"d", "1.0", "2", "4", "38400", "5", "30"}, true, 0, "", "", "", 0, 0, 0},

    {"node empty", {"d", "1", "", "4", "38400", "5", "30"}, false, 1, "?", ",IR4", "38400", 300, 29, 1799},
    {"node not a number", {"d", "1", "abc", "4", "38400", "5", "30"}, false, 1, "0", ",IR4", "38400", 300, 29, 1799},
    {"node with text after", {"d", "2", " 7 east", "4", "38400", "5", "30"}, false, 2, "7", ",IR4", "38400", 300, 29, 1799},
    {"node negative fraction", {"d", "1", "-2.50", "4", "38400", "5", "30"}, false, 1, "-2.5", ",IR4", "38400", 300, 29, 1799},

    {"irq 1 too low", {"d", "1", "2", "1", "38400", "5", "30"}, false, 1, "2", "", "38400", 300, 29, 1799},
    {"irq 16 too high", {"d", "1", "2", "16", "38400", "5", "30"}, false, 1, "2", "", "38400", 300, 29, 1799},
    {"irq 15", {"d", "1", "2", "15", "38400", "5", "30"}, false, 1, "2", ",IR15", "38400", 300, 29, 1799},
    {"irq 2", {"d", "1", "2", "2", "38400", "5", "30"}, false, 1, "2", ",IR2", "38400", 300, 29, 1799},
    {"irq 1.5 kept as written", {"d", "1", "2", "1.5", "38400", "5", "30"}, false, 1, "2", ",IR1.5", "38400", 300, 29, 1799},
    {"irq empty", {"d", "1", "2", "", "38400", "5", "30"}, false, 1, "2", "", "38400", 300, 29, 1799},

    {"speed 2400", {"d", "1", "2", "4", "2400", "5", "30"}, false, 1, "2", ",IR4", "2400", 300, 29, 1799},
    {"speed 115200", {"d", "1", "2", "4", "115200", "5", "30"}, false, 1, "2", ",IR4", "115200", 300, 29, 1799},
    {"speed 9600.4 rounds", {"d", "1", "2", "4", "9600.4", "5", "30"}, false, 1, "2", ",IR4", "9600", 300, 29, 1799},
    {"speed 74.5 rounds to even", {"d", "1", "2", "4", "74.5", "5", "30"}, true, 1, "2", ",IR4", "", 0, 0, 0},
    {"speed 9599.6 rounds up", {"d", "1", "2", "4", "9599.6", "5", "30"}, false, 1, "2", ",IR4", "9600", 300, 29, 1799},
    {"speed 110.5 rounds to even", {"d", "1", "2", "4", "110.5", "5", "30"}, false, 1, "2", ",IR4", "110", 300, 29, 1799},
    {"speed 14400 not listed", {"d", "1", "2", "4", "14400", "5", "30"}, true, 1, "2", ",IR4", "", 0, 0, 0},
    {"speed 0", {"d", "1", "2", "4", "0", "5", "30"}, true, 1, "2", ",IR4", "", 0, 0, 0},
    {"speed empty", {"d", "1", "2", "4", "", "5", "30"}, true, 1, "2", ",IR4", "", 0, 0, 0},
    // 2^32 + 38400 and 38400 - 2^32: wrapping into 32 bits would give 38400.
    {"speed past 32 bits", {"d", "1", "2", "4", "4295005696", "5", "30"}, true, 1, "2", ",IR4", "", 0, 0, 0},
    {"speed below 32 bits", {"d", "1", "2", "4", "-4294928896", "5", "30"}, true, 1, "2", ",IR4", "", 0, 0, 0},
    {"speed huge", {"d", "1", "2", "4", "1e300", "5", "30"}, true, 1, "2", ",IR4", "", 0, 0, 0},

    {"idle 0", {"d", "1", "2", "4", "38400", "0", "30"}, false, 1, "2", ",IR4", "38400", 0, 29, 1799},
    {"idle 547", {"d", "1", "2", "4", "38400", "547", "30"}, false, 1, "2", ",IR4", "38400", 0, 29, 1799},
    {"idle 546", {"d", "1", "2", "4", "38400", "546", "30"}, false, 1, "2", ",IR4", "38400", 32760, 29, 1799},
    {"idle 0.5", {"d", "1", "2", "4", "38400", "0.5", "30"}, false, 1, "2", ",IR4", "38400", 30, 29, 1799},
    {"idle 0.375 rounds half to even", {"d", "1", "2", "4", "38400", "0.375", "30"}, false, 1, "2", ",IR4", "38400", 22, 29, 1799},
    {"idle negative", {"d", "1", "2", "4", "38400", "-5", "30"}, false, 1, "2", ",IR4", "38400", 0, 29, 1799},
    // Past 32767 seconds: held at the largest limit the field holds.
    {"idle 546.125", {"d", "1", "2", "4", "38400", "546.125", "30"}, false, 1, "2", ",IR4", "38400", 32767, 29, 1799},
    {"idle 546.99", {"d", "1", "2", "4", "38400", "546.99", "30"}, false, 1, "2", ",IR4", "38400", 32767, 29, 1799},

    {"time 1", {"d", "1", "2", "4", "38400", "5", "1"}, false, 1, "2", ",IR4", "38400", 300, 0, 59},
    {"time 10000", {"d", "1", "2", "4", "38400", "5", "10000"}, false, 1, "2", ",IR4", "38400", 300, 9999, 599999},
    {"time huge", {"d", "1", "2", "4", "38400", "5", "1e15"}, false, 1, "2", ",IR4", "38400", 300, 9999, 599999},
    {"time 0", {"d", "1", "2", "4", "38400", "5", "0"}, false, 1, "2", ",IR4", "38400", 300, 0, 0},
    {"time negative", {"d", "1", "2", "4", "38400", "5", "-30"}, false, 1, "2", ",IR4", "38400", 300, 0, 0},
    {"time 29.6 rounds up", {"d", "1", "2", "4", "38400", "5", "29.6"}, false, 1, "2", ",IR4", "38400", 300, 29, 1799},
    {"time 31.5 rounds half to even", {"d", "1", "2", "4", "38400", "5", "31.5"}, false, 1, "2", ",IR4", "38400", 300, 30, 1859},
    {"time 0.3 leaves no time", {"d", "1", "2", "4", "38400", "5", "0.3"}, false, 1, "2", ",IR4", "38400", 300, -1, -1},
};
// clang-format on

TEST_F(ConfigTest, LinesAcceptedOrRejected) {
    for (const ConfigCase& c : kConfigCases) {
        SCOPED_TRACE(c.name);
        FakeReset();
        // Without this a rejected file would show the values of the case before it in the fields
        // it never reached.
        DoorSession = DoorSessionRecord{};
        WriteConfig(c.lines);

        ReadConfig("door.cfg");

        EXPECT_EQ(DoorSession.DropFilePath, c.lines[0]);
        EXPECT_EQ(DoorSession.LocalMode, c.local);
        EXPECT_EQ(DoorSession.DropLayout, c.layout);
        EXPECT_EQ(DoorSession.NodeText, c.node);
        EXPECT_EQ(DoorSession.ComOptions, c.comOptions);
        EXPECT_EQ(DoorSession.BaudText, c.baud);
        EXPECT_EQ(DoorSession.IdleLimitSecs, c.idleSecs);
        EXPECT_EQ(DoorSession.MinutesLeft, c.minutes);
        EXPECT_EQ(DoorSession.TimeLimitSecs, c.limitSecs);
    }
}

TEST_F(ConfigTest, DoorProgramReadsOnFromLineEight) {
    WriteConfig({"door.drp", "1", "2", "4", "38400", "5", "30", "BULLETIN.ANS", "", "Y"});
    ReadConfig("door.cfg");
    ASSERT_FALSE(DoorSession.LocalMode);
    EXPECT_EQ(NextConfigLine(), "BULLETIN.ANS");
    EXPECT_EQ(NextConfigLine(), "");
    EXPECT_EQ(NextConfigLine(), "Y");
    // Past the end the answer is "" again and again, so a caller can't tell an empty line from the
    // end of the file by the text alone.
    EXPECT_EQ(NextConfigLine(), "");
    EXPECT_EQ(NextConfigLine(), "");
}

TEST_F(ConfigTest, SevenLinesAreEnoughAndLeaveNothingForTheDoor) {
    WriteConfig({"door.drp", "1", "2", "4", "38400", "5", "30"});
    ReadConfig("door.cfg");
    EXPECT_FALSE(DoorSession.LocalMode);
    EXPECT_EQ(NextConfigLine(), "");
    EXPECT_EQ(NextConfigLine(), "");
}

// The platform reads a file without any CR as LF-ended lines, and a Ctrl-Z
// ends the file wherever it stands.
TEST_F(ConfigTest, LineEndsAndEndOfFileMark) {
    {
        // The inner block closes the stream, and so writes its buffer out, before ReadConfig opens
        // the file.
        std::ofstream out("door.cfg", std::ios::binary);
        out << "door.drp\n2\n\n4\n19200\n10\n61\nBULLETIN.ANS\n\x1aignored\n";
    }
    ReadConfig("door.cfg");
    EXPECT_FALSE(DoorSession.LocalMode);
    EXPECT_EQ(DoorSession.DropFilePath, "door.drp");
    EXPECT_EQ(DoorSession.DropLayout, 2);
    EXPECT_EQ(DoorSession.NodeText, "?");
    EXPECT_EQ(DoorSession.BaudText, "19200");
    EXPECT_EQ(DoorSession.IdleLimitSecs, 600);
    // 61 minutes less one.
    EXPECT_EQ(DoorSession.MinutesLeft, 60);
    EXPECT_EQ(NextConfigLine(), "BULLETIN.ANS");
    EXPECT_EQ(NextConfigLine(), "");
}

TEST_F(ConfigTest, TooShortFileStopsNamingTheFile) {
    WriteConfig({"door.drp", "1", "2", "4", "38400", "5"});
    try {
        ReadConfig("door.cfg");
        FAIL() << "a six-line configuration file was read without an error stop";
    } catch (const FakeErrorStop& stop) {
        EXPECT_NE(stop.message.find("door.cfg"), std::string::npos) << stop.message;
    }
}

}  // namespace
