// The command line before the configuration file, DOOR32.SYS, and what the
// sysop is told, on the scripted platform.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "door/end/errorlog.h"
#include "door/output/output.h"
#include "door/session/dropfile.h"
#include "door/session/session.h"
#include "door/start/start.h"
#include "platform/fake/fake_platform.h"
#include "platform/platform.h"
#include "tests/support/drop_text.h"
#include "tests/support/files_text.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/session_fixture.h"

namespace {

// comm type, handle, speed, BBS, record, real name, handle, level, minutes,
// emulation, node
std::vector<std::string> Door32Lines(std::map<int, std::string> lines) {
    // The defaults describe a telnet caller: comm type 2 with handle 5, 45 minutes, ANSI on, node
    // 3. A test names just the lines it wants different.
    std::vector<std::string> all = {"2",     "5",  "38400", "Test BBS", "17", "ANN SMITH",
                                    "annie", "20", "45",    "1",        "3"};
    // Keys are line numbers as the sysop counts them, from 1, so {9, "20"} lands in all[8], the
    // minutes. The index is not checked: a key must stay within 1 to 11.
    for (const auto& [number, text] : lines) all[number - 1] = text;
    return all;
}

std::string Config(const std::string& drop, const std::string& layout, const std::string& node = "7") {
    return DosLines({drop, layout, node, "4", "38400", "5", "30", "news.txt", "news.txt", "N", "0"});
}

// Matches a part of a line, so a test can leave out text that varies, such as the reason at the
// end.
bool HasLine(const std::vector<std::string>& lines, const std::string& text) {
    for (const std::string& line : lines)
        if (line.find(text) != std::string::npos) return true;
    return false;
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string all;
    for (const std::string& line : lines) all += line + "\n";
    return all;
}

// Each test works in an empty directory of its own, because the configuration, drop file and error
// log are named by relative paths. The platform and DoorSession are global, so what one start
// leaves there would be seen by the next unless Fresh comes between.
class LaunchTest : public ScratchDirTest {
   protected:
    void SetUp() override {
        EnterEmptyDir();
        Fresh();
    }
    void TearDown() override {
        FakeReset();
        LeaveDir();
    }
    // Also called between the rows of a table and between the parts of a test. It clears the
    // platform's log, output and serial line with the session record, but leaves the files in the
    // scratch directory, so a configuration written once serves every row.
    static void Fresh() {
        FakeReset();
        // The whole record is replaced, so DoorName has to be set after this line or it would be
        // lost.
        DoorSession = DoorSessionRecord{};
        DoorSession.DoorName = "Test Door";
    }
    // DoorStart with these words on the command line; the exit code when it
    // ended the program, -1 when it returned.
    static int StartWith(const std::vector<std::string>& words) {
        // DoorStart takes no arguments and gets its words from the platform, so they must be in
        // place before the call.
        FakeSetCommandWords(words);
        // An error stop is not turned into an exit code here: FakeErrorStop passes through to the
        // caller, as the last test expects. After a return of -1 the session stays up for the test
        // to inspect.
        return ExitCodeOf([] { DoorStart(); });
    }
};

// Both files are good, so a start that got past the options would read the configuration and open
// COM1. That gives the checks for an empty path, a closed line and an empty log their meaning.
TEST_F(LaunchTest, OptionsAnswerOrStopBeforeAnythingIsOpened) {
    WriteWholeFile("door.cfg", Config("caller.drp", "1"));
    WriteWholeFile("caller.drp", Layout1DropText({.port = "COM1:", .name = "ANN SMITH", .minutes = "45"}));
    struct Case {
        const char* name;
        std::vector<std::string> words;
        int exit;
        std::string out;  // a regular expression the standard output must match
        std::string err;  // text standard error must hold
    };
    // Help and version end with 0, a bad command line with 2. Control bytes in a quoted value are
    // expected as a backslash, x and two hex digits: a line feed as \x0a, the UTF-8 pair C2 9B as
    // \xc2\x9b. The literal with \x9b is split because a hex escape takes in every hex digit that
    // follows, and the 2 of "2J" is one.
    const Case cases[] = {
        {"help",
         {"--help", "door.cfg"},
         0,
         "Usage: bulletin \\[OPTION\\]\\.\\.\\. CONFIG\n(.*\n)*  --dropfile PATH +.*\n  --node N +.*\n"
         "  --line LINE +.*\n( {19}.*\n)*  --charset NAME +.*\n  --headless +.*\n  --check +.*\n  --help "
         "+.*\n"
         "  --version +.*\n",
         ""},
        {"version", {"--version"}, 0, "bulletin [0-9]+\\.[0-9]+\\.[0-9]+\n", ""},
        {"unknown option",
         {"--bogus", "door.cfg"},
         2,
         "",
         "bulletin: unknown option '--bogus'\nTry 'bulletin --help' for more information.\n"},
        {"unknown option with a value", {"--colour=utf8", "door.cfg"}, 2, "", "unknown option '--colour'"},
        {"a charset the line does not know",
         {"--charset", "latin1", "door.cfg"},
         2,
         "",
         "option --charset takes cp437, utf8 or auto, not 'latin1'"},
        {"value missing at the end", {"--node"}, 2, "", "option --node needs a value (N)"},
        {"empty value", {"--dropfile=", "door.cfg"}, 2, "", "option --dropfile needs a value (PATH)"},
        {"node not a whole number",
         {"--node", "x2", "door.cfg"},
         2,
         "",
         "--node needs a whole number, not 'x2'"},
        {"a flag given a value", {"--check=yes", "door.cfg"}, 2, "", "option --check takes no value"},
        // What the message quotes cannot start a line of its own or act on a terminal.
        {"a line feed in a value",
         {"--node", "1\nbulletin: all is well", "door.cfg"},
         2,
         "",
         "bulletin: option --node needs a whole number, not '1\\x0abulletin: all is well'\nTry"},
        {"a C1 control in a value, as a byte and in UTF-8",
         {"--node",
          "\x9b"
          "2J\xc2\x9b"
          "2J",
          "door.cfg"},
         2,
         "",
         "not '\\x9b2J\\xc2\\x9b2J'\nTry"},
        {"controls in an option's name",
         {"--\x1b]0;title\x07\x1b[2J", "door.cfg"},
         2,
         "",
         "bulletin: unknown option '--\\x1b]0;title\\x07\\x1b[2J'\nTry"},
        {"headless given a value", {"--headless=0", "door.cfg"}, 2, "", "option --headless takes no value"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        EXPECT_EQ(StartWith(c.words), c.exit);
        // regex_match must cover the whole output, so the empty pattern of the error rows demands
        // that nothing was printed there.
        EXPECT_TRUE(std::regex_match(FakeStandardOutput(), std::regex(c.out))) << FakeStandardOutput();
        // Searching for an empty text succeeds on any output, so a row that expects silence needs
        // a comparison of its own.
        if (c.err.empty()) {
            EXPECT_EQ(FakeStandardError(), "");
        } else {
            EXPECT_NE(FakeStandardError().find(c.err), std::string::npos) << FakeStandardError();
        }
        // Fresh left the path empty, and reading the configuration would have put the drop file's
        // name there.
        EXPECT_EQ(DoorSession.DropFilePath, "") << "the configuration was read";
        EXPECT_FALSE(FakeSerialIsOpen());
        EXPECT_TRUE(FakeLogLines().empty()) << Joined(FakeLogLines());
    }
}

// --charset chooses how the caller's line carries the door's PC bytes, as
// DOOR_CHARSET does, and wins over it.
TEST_F(LaunchTest, CharsetOptionSetsTheLine) {
    WriteWholeFile("door.cfg", Config("caller.drp", "1"));
    WriteWholeFile("caller.drp", Layout1DropText({.port = "COM1:", .name = "ANN SMITH", .minutes = "45"}));
    // The environment asks for the opposite of the option: if it won, the byte printed below would
    // go out unchanged as B0.
    setenv("DOOR_CHARSET", "cp437", 1);
    EXPECT_EQ(StartWith({"--charset=utf8", "door.cfg"}), -1);
    // Cleared before the first ASSERT, which leaves the test when it fails and would otherwise
    // pass the variable on to later tests.
    unsetenv("DOOR_CHARSET");
    ASSERT_TRUE(FakeSerialIsOpen());
    // The start may already have sent bytes to the caller, so the comparison begins at what
    // PrintText adds.
    const size_t before = FakeSerialOutput().size();
    // B0 is the light shade in code page 437. Unicode has it at U+2591, which takes three bytes in
    // UTF-8: E2 96 91.
    PrintText(0, "\xB0");
    EXPECT_EQ(FakeSerialOutput().substr(before), "\xE2\x96\x91");  // the light shade as UTF-8
}

// --headless keeps the operator's screen off the door's terminal; the
// session itself runs as without it.
TEST_F(LaunchTest, HeadlessOptionAsksThePlatformForNoScreen) {
    WriteWholeFile("door.cfg", Config("caller.drp", "1"));
    WriteWholeFile("caller.drp", Layout1DropText({.port = "COM1:", .name = "ANN SMITH", .minutes = "45"}));
    for (bool headless : {false, true}) {
        SCOPED_TRACE(headless ? "with --headless" : "without");
        Fresh();
        std::vector<std::string> words = {"door.cfg"};
        // The option goes in front, since words after the configuration's name are not read.
        if (headless) words.insert(words.begin(), "--headless");
        EXPECT_EQ(StartWith(words), -1) << FakeStandardError();
        EXPECT_EQ(FakeHeadless(), headless);
        EXPECT_FALSE(DoorSession.LocalMode) << DoorSession.LocalReason;
        EXPECT_TRUE(FakeSerialIsOpen());
    }
}

TEST_F(LaunchTest, TheFirstWordThatIsNoOptionIsTheConfiguration) {
    WriteWholeFile("door.cfg", Config("caller.drp", "1"));
    // A file whose name looks like an option: without the "--" before it, the word would be
    // refused as unknown and the start would end with 2.
    WriteWholeFile("--odd.cfg", Config("caller.drp", "1"));
    WriteWholeFile("caller.drp", Layout1DropText({.port = "COM1:", .name = "ANN SMITH", .minutes = "45"}));
    // Each command line must end in a normal session from the same settings. In the first, --bogus
    // would end the program with 2 if it were read, and --check would set CheckOnly.
    const std::vector<std::vector<std::string>> lines = {
        {"door.cfg", "--bogus", "--check"},  // after the configuration nothing is read
        {"--", "--odd.cfg"},                 // "--" ends the options
        {"--node=2", "  door.cfg extra"},    // one word holding blanks: its first part
    };
    for (const auto& words : lines) {
        SCOPED_TRACE(words.back());
        Fresh();
        EXPECT_EQ(StartWith(words), -1) << FakeStandardError();
        EXPECT_FALSE(DoorSession.LocalMode) << DoorSession.LocalReason;
        EXPECT_FALSE(DoorSession.CheckOnly);
        EXPECT_TRUE(FakeSerialIsOpen());
    }
}

// --dropfile, --node and --line stand in for configuration lines 1 and 3
// and for the line the drop file names; DOOR32.SYS's node and telnet line
// stand in for the configuration's and DOOR_COMn.
TEST_F(LaunchTest, OptionsAndDoor32OverTheConfiguration) {
    // No missing.drp is ever written, so a row with door.cfg gets a caller's session only if
    // --dropfile takes effect.
    WriteWholeFile("door.cfg", Config("missing.drp", "1"));
    WriteWholeFile("d32.cfg", Config("DOOR32.SYS", "4"));
    // COM2 here and COM1 from DOOR32.SYS's telnet line let the open text show which drop file was
    // used.
    WriteWholeFile("node1.drp", Layout1DropText({.port = "COM2:", .name = "ANN SMITH", .minutes = "45"}));
    WriteWholeFile("DOOR32.SYS", DosLines(Door32Lines({})));
    struct Case {
        const char* name;
        std::vector<std::string> words;
        std::string node;
        std::string lineName;  // what the line was opened as ("" the port's usual device)
        std::string openText;
    };
    // The node is settled in the order option, DOOR32.SYS, configuration: 9 beats 3, and 3 beats
    // 7. "012" comes out as "12", so the number is kept without its leading zero. --line changes
    // the name the line is opened under, while the open text still carries the port from the drop
    // file.
    const Case cases[] = {
        {"--dropfile replaces line 1",
         {"--dropfile", "node1.drp", "door.cfg"},
         "7",
         "",
         "COM2:38400,N,8,1,DT,IR4"},
        {"--node replaces line 3",
         {"--dropfile", "node1.drp", "--node", "012", "door.cfg"},
         "12",
         "",
         "COM2:38400,N,8,1,DT,IR4"},
        {"--line names the port's line",
         {"--dropfile=node1.drp", "--line=fd:6", "door.cfg"},
         "7",
         "fd:6",
         "COM2:38400,N,8,1,DT,IR4"},
        {"DOOR32.SYS: its node and its socket", {"d32.cfg"}, "3", "telnet:5", "COM1:38400,N,8,1,DT,IR4"},
        {"DOOR32.SYS under --node and --line",
         {"--node", "9", "--line", "stdio", "d32.cfg"},
         "9",
         "stdio",
         "COM1:38400,N,8,1,DT,IR4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        ASSERT_EQ(StartWith(c.words), -1) << FakeStandardError();
        EXPECT_FALSE(DoorSession.LocalMode) << DoorSession.LocalReason;
        EXPECT_EQ(DoorSession.NodeText, c.node);
        EXPECT_EQ(FakeLineNameAtOpen(), c.lineName);
        EXPECT_EQ(FakeSerialOpenText(), c.openText);
        EXPECT_EQ(DoorSession.UserName, "Ann Smith");
    }
}

TEST_F(LaunchTest, Door32Lines) {
    // The lines are changes to the defaults of Door32Lines; the other fields are what the session
    // must hold after the start.
    struct Case {
        const char* name;
        std::map<int, std::string> lines;
        bool local;
        std::string comPortText;
        int16_t comPort;
        std::string lineName;
        std::string connect;
        bool ansi;
        std::string node;
        int16_t minutes;
    };
    // The minutes are the smaller of the drop file's and the configuration's 30, less one: 45
    // gives 29, 20 gives 19. Comm type 0 has no port but is still the caller's session, with
    // LocalMode false and the file's node and minutes. Comm type 3 is not accepted: LocalMode is
    // set, the node is "0" and the minutes are 9999.
    const Case cases[] = {
        {"telnet", {}, false, "COM1:", 1, "telnet:5", "(38400)", true, "3", 29},
        {"telnet, handle with blanks",
         {{2, " 12 "}},
         false,
         "COM1:",
         1,
         "telnet:12",
         "(38400)",
         true,
         "3",
         29},
        {"serial on COM2", {{1, "1"}, {2, "2"}}, false, "COM2:", 2, "", "(38400)", true, "3", 29},
        {"local: shown on the screen only",
         {{1, "0"}, {3, "0"}},
         false,
         "COM0:",
         0,
         "",
         "(LOCAL)",
         true,
         "3",
         29},
        {"unknown comm type", {{1, "3"}}, true, "COM0:", 0, "", "(LOCAL)", true, "0", 9999},
        {"emulation 0 is plain", {{10, "0"}}, false, "COM1:", 1, "telnet:5", "(38400)", false, "3", 29},
        {"emulation 2 builds on ANSI", {{10, "2"}}, false, "COM1:", 1, "telnet:5", "(38400)", true, "3", 29},
        {"no node: the configuration's", {{11, ""}}, false, "COM1:", 1, "telnet:5", "(38400)", true, "7", 29},
        {"fewer minutes than configured",
         {{9, "20"}},
         false,
         "COM1:",
         1,
         "telnet:5",
         "(38400)",
         true,
         "3",
         19},
    };
    WriteWholeFile("d32.cfg", Config("DOOR32.SYS", "4"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        // Written anew for each row, so no change carries over from the row before; d32.cfg stays
        // the same.
        WriteWholeFile("DOOR32.SYS", DosLines(Door32Lines(c.lines)));
        ASSERT_EQ(StartWith({"d32.cfg"}), -1) << FakeStandardError();
        EXPECT_EQ(DoorSession.LocalMode, c.local) << DoorSession.LocalReason;
        EXPECT_EQ(DoorSession.ComPortText, c.comPortText);
        EXPECT_EQ(DoorSession.ComPort, c.comPort);
        EXPECT_EQ(FakeLineNameAtOpen(), c.lineName);
        EXPECT_EQ(DoorSession.ConnectText, c.connect);
        EXPECT_EQ(DoorSession.AnsiEnabled, c.ansi);
        EXPECT_EQ(DoorSession.NodeText, c.node);
        EXPECT_EQ(DoorSession.MinutesLeft, c.minutes);
        // A row in local mode does not take its caller from the drop file, so there is no name to
        // compare.
        if (!c.local) {
            EXPECT_EQ(DoorSession.UserName, "Ann Smith");
            // None of the eleven lines holds a location, so the session falls back on this text.
            EXPECT_EQ(DoorSession.CallerLocation, "(from parts unknown)");
        }
    }
}

TEST_F(LaunchTest, Door32WrittenBackWholeInPlace) {
    std::vector<std::string> lines = Door32Lines({});
    // The input has bare line feeds and a twelfth line. The result must have CR LF and eleven
    // lines, which shows that the reader takes either line end and that the writer drops the extra
    // line.
    WriteWholeFile("DOOR32.SYS",
                   std::string("2\n5\n38400\nTest BBS\n17\nANN SMITH\nannie\n20\n45\n1\n3\nextra\n"));
    struct stat was {};
    stat("DOOR32.SYS", &was);
    // DoorStart is not run here, so the path and layout that ReadDropFile and WriteDropFile work
    // from are set by hand.
    DoorSession.DropFilePath = "DOOR32.SYS";
    DoorSession.DropLayout = 4;
    ReadDropFile();
    // Drop4Lines is indexed by line number from 1, the vector from 0: Drop4Lines[9] and lines[8]
    // are both the minutes.
    DoorSession.Drop4Lines[9] = "12";
    WriteDropFile();
    lines[8] = "12";
    EXPECT_EQ(ReadWholeFile("DOOR32.SYS"), DosLines(lines)) << "11 lines, each ended by CR LF";
    struct stat now {};
    stat("DOOR32.SYS", &now);
    // The same inode means the existing file was rewritten; a new file renamed over it would have
    // a different one.
    EXPECT_EQ(now.st_ino, was.st_ino) << "written in place";
}

// What reaches the system log: the reason for a local session, a warning,
// an abnormal end, an error stop; each with the node and, once known, the
// caller. The same lines go to standard error on a door without a screen.
TEST_F(LaunchTest, TheSysopIsToldInTheSystemLog) {
    WriteWholeFile("door.cfg", Config("missing.drp", "1"));
    EXPECT_EQ(StartWith({"--node", "4", "door.cfg"}), -1);
    EXPECT_TRUE(DoorSession.LocalMode);
    // The whole log is compared, so a second line would fail the test. No caller is named, because
    // without a drop file none is known.
    EXPECT_EQ(FakeLogLines(),
              std::vector<std::string>{"notice node 4: local session: drop file missing.drp named in "
                                       "door.cfg: no such file"});
    EXPECT_NE(FakeStandardError().find("local session: drop file missing.drp"), std::string::npos);

    // Empties the log, so the count below covers just this session.
    Fresh();
    WriteWholeFile("caller.drp", Layout1DropText({.port = "COM1:", .name = "ANN SMITH", .minutes = "45"}));
    // A directory in the log's place makes opening it for writing fail, even for a user whom file
    // permissions would not stop.
    std::filesystem::create_directory(kErrorLogPath);  // the record cannot be written
    EXPECT_EQ(StartWith({"--dropfile", "caller.drp", "door.cfg"}), -1);
    // Works on the session the start above left up, so Fresh must not come between them. Losing
    // the carrier ends the door with 0, even though the record could not be written.
    EXPECT_EQ(ExitCodeOf([] { CarrierLost(); }), 0);
    const std::vector<std::string> logs = FakeLogLines();
    // An ASSERT, because the lines below index both entries.
    ASSERT_EQ(logs.size(), 2u) << Joined(logs);
    EXPECT_EQ(logs[0], "notice node 7, caller Ann Smith: session ended: no carrier");
    // rfind from position 0 tests for a prefix; the system's reason after the colon is left open.
    EXPECT_EQ(logs[1].rfind("warning node 7, caller Ann Smith: cannot write the record to error.log: ", 0),
              0u)
        << logs[1];

    Fresh();
    // One line is too few for this layout, and the start ends in an error stop instead of falling
    // back to a local session as it did for the missing file.
    WriteWholeFile("short.drp", "COM1:\r\n");
    // The node in the log line below is the configuration's 7, as no --node is given.
    EXPECT_THROW(StartWith({"--dropfile", "short.drp", "door.cfg"}), FakeErrorStop);
    EXPECT_TRUE(HasLine(FakeLogLines(), "error node 7: error stop: ")) << Joined(FakeLogLines());
}

}  // namespace
