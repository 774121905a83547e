// bulletin --check on the scripted platform: the report on a good
// installation and on each common mistake, its exit status, and that it
// changes nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "bulletin/bulletin.h"
#include "door/door.h"
#include "platform/fake/fake_platform.h"
#include "tests/support/drop_text.h"
#include "tests/support/files_text.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/session_fixture.h"

namespace {

std::string Config(const std::string& layout = "1") {
    return DosLines(
        {"CALLER.DRP", layout, "3", "4", "38400", "5", "60", "COLOUR.ANS", "PLAIN.TXT", "Y", "0"});
}

// Maps each path below the current folder to its content, so comparing two snapshots shows a file
// that was added, deleted or rewritten. A folder has no content to read and gets a marker instead.
// Times and permissions are not part of it.
std::map<std::string, std::string> Snapshot() {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(".")) {
        files[entry.path().string()] =
            entry.is_directory() ? "(folder)" : ReadWholeFile(entry.path().string());
    }
    return files;
}

// Whether the report holds the text, where two blanks in it stand for the
// blanks (one or more) that align a setting's value.
bool ReportSays(const std::string& report, const std::string& text) {
    std::string pattern;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text.compare(i, 2, "  ") == 0 && i > 0) {
            pattern += " +";
            while (i + 1 < text.size() && text[i + 1] == ' ') ++i;
            continue;
        }
        // Report text is full of characters with a meaning in a regular expression, such as the
        // dots in file names and the brackets around remarks; a backslash makes them stand for
        // themselves.
        if (std::string("\\^$.|?*+()[]{}").find(text[i]) != std::string::npos) pattern += '\\';
        pattern += text[i];
    }
    // A search, not a full match: the text may stand anywhere in the report.
    return std::regex_search(report, std::regex(pattern));
}

// The table tests call SetUp again for each case, so a case sees neither the files nor the session
// of the one before it.
class CheckTest : public ScratchDirTest {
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

TEST_F(CheckTest, ReportsWhatARunWouldFindAndChangesNothing) {
    struct Case {
        const char* name;
        std::function<void()> mistake;  // done to a good installation
        int exit;
        std::vector<std::string> said;  // each in the report; "  " stands for the blanks that align a value
    };
    // Exit status 0 means a caller's session would run, even with something to report: a missing
    // colour bulletin or an error.log that cannot be written leaves it at 0. It becomes 1 when no
    // caller could be served, as with no usable bulletin, an unreadable drop file or a line that
    // is not there.
    const Case cases[] = {
        {"a good installation",
         [] {},
         0,
         {"Configuration file: door.cfg", "line 2 drop-file layout  \"1\"", "line 7 time limit  \"60\"",
          "caller  Ann Smith", "Line: COM1: at 38400 bps is ", ": there", "line 10 paging  \"Y\"  (on)",
          "line 11 after it  \"0\"  (ask for a key)", "this caller gets  \"COLOUR.ANS\"",
          "other callers get  \"PLAIN.TXT\"", "error.log: can be written", "Problems: none",
          "Result: a caller's session would run."}},
        {"colour bulletin missing: the plain one",
         [] { std::filesystem::remove("COLOUR.ANS"); },
         0,
         {"this caller gets  \"PLAIN.TXT\"",
          "the colour bulletin (line 8) \"COLOUR.ANS\" cannot be used: no such file", "fix: "}},
        {"colour bulletin empty: reported, not deleted",
         [] { WriteWholeFile("COLOUR.ANS", ""); },
         0,
         {"\"COLOUR.ANS\" cannot be used: it is empty (a run deletes it)"}},
        {"both bulletins missing",
         [] {
             // With the colour file alone missing the plain one takes its place and the status
             // stays 0; both have to go before there is nothing to show.
             std::filesystem::remove("COLOUR.ANS");
             std::filesystem::remove("PLAIN.TXT");
         },
         1,
         {"ANSI callers get  nothing (\"PLAIN.TXT\": no such file)",
          "Result: a caller's session would NOT run."}},
        {"a bulletin too large",
         [] { WriteWholeFile("COLOUR.ANS", std::string(60001, 'x')); },
         0,
         {"\"COLOUR.ANS\" cannot be used: it has 60001 bytes; at most 60000 are shown"}},
        {"wrong layout",
         [] { WriteWholeFile("door.cfg", Config("5")); },
         1,
         {"a run is a local session: door.cfg: line 2 is not a drop-file layout 1, 2, 3 or 4",
          "Bulletin: none"}},
        {"drop file missing",
         [] { std::filesystem::remove("CALLER.DRP"); },
         1,
         {"drop file CALLER.DRP named in door.cfg: no such file"}},
        {"drop file empty: reported, not deleted",
         [] { WriteWholeFile("CALLER.DRP", ""); },
         1,
         {"drop file CALLER.DRP named in door.cfg: it is empty (a run deletes it)"}},
        {"drop file too short: reported, not an error stop",
         [] { WriteWholeFile("CALLER.DRP", "COM1:\r\n"); },
         1,
         {"drop file CALLER.DRP has 1 lines; 52 are read from it"}},
        {"configuration too short",
         [] { WriteWholeFile("door.cfg", "CALLER.DRP\r\n1\r\n"); },
         1,
         {"configuration file door.cfg has 2 lines; 7 are read from it"}},
        {"the line is not there",
         [] { FakeSetLineUsable(false, "it is not open", LineProblem::NotOpen); },
         1,
         {"NOT usable: it is not open",
          "fix: start the door with the caller's connection on that descriptor"}},
        {"error.log cannot be written",
         [] { std::filesystem::create_directory("error.log"); },
         0,
         {"error.log cannot be written in /fake/folder: it is not a regular file"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        WriteWholeFile("door.cfg", Config());
        WriteWholeFile("CALLER.DRP",
                       Layout1DropText({.port = "COM1:", .name = "ANN SMITH", .minutes = "45"}));
        WriteWholeFile("COLOUR.ANS", "colour\r\n");
        WriteWholeFile("PLAIN.TXT", "plain\r\n");
        c.mistake();
        // Taken after the mistake and before the check, so that a difference can come only from
        // the check itself.
        const auto before = Snapshot();
        FakeSetCommandWords({"--check", "door.cfg"});

        // The check goes through the same entry point as a run; the --check word selects it.
        EXPECT_EQ(ExitCodeOf([] { BulletinRun(); }), c.exit);
        const std::string report = FakeStandardOutput();
        for (const std::string& text : c.said)
            EXPECT_TRUE(ReportSays(report, text)) << text << "\n" << report;
        // This is what tells the check from a run on the empty-file cases: a run deletes such a
        // file, while the check must leave it in place and say so.
        EXPECT_EQ(Snapshot(), before) << "the check changed a file";
        EXPECT_FALSE(FakeSerialIsOpen());
        // The open text is kept as well as the open state, so a line opened and closed again would
        // also be noticed.
        EXPECT_EQ(FakeSerialOpenText(), "") << "a line was opened";
        EXPECT_TRUE(FakeLogLines().empty()) << "a check is not a run: nothing for the system log";
    }
}

// A DOOR32.SYS caller: the report names the line the drop file hands over.
TEST_F(CheckTest, NamesTheLineADoor32DropFileHandsOver) {
    WriteWholeFile("door.cfg", DosLines({"DOOR32.SYS", "4", "3", "4", "38400", "5", "60", "PLAIN.TXT",
                                         "PLAIN.TXT", "N", "0"}));
    // The first two lines, type 2 and handle 5, become the line name telnet:5, and the last one is
    // the node number 8 that the report has to show.
    WriteWholeFile("DOOR32.SYS",
                   DosLines({"2", "5", "38400", "BBS", "1", "ANN SMITH", "ann", "20", "45", "1", "8"}));
    WriteWholeFile("PLAIN.TXT", "plain\r\n");
    FakeSetCommandWords({"--check", "door.cfg"});
    EXPECT_EQ(ExitCodeOf([] { BulletinRun(); }), 0);
    // The check itself has given COM1 its new name, although it opens no line.
    EXPECT_EQ(FakeLineName(1), "telnet:5");
    const std::string report = FakeStandardOutput();
    EXPECT_NE(report.find("(layout 4, DOOR32.SYS)"), std::string::npos) << report;
    EXPECT_NE(report.find("Line: COM1: at 38400 bps is telnet:5 (named by the drop file DOOR32.SYS): there"),
              std::string::npos)
        << report;
    // The line feed at the end of the pattern pins the whole value: a node of 80 would not match.
    EXPECT_TRUE(ReportSays(report, "  node  8\n")) << report;
}

// What the check says and what the run does, on the same files: a check must
// never pass what the run refuses.
TEST_F(CheckTest, JudgesAsTheRunDoes) {
    // Each case states the same problem twice, once in the words of the check and once in those of
    // the run, and supplies the function that brings the run to that point.
    struct Case {
        const char* name;
        std::function<bool()> set;  // done to a good installation; false: the case cannot be set up here
        int checkExit;
        std::string checkSays;             // in the check's report
        std::function<std::string()> run;  // what the run does about it
        std::string runSays;
    };
    // Returns the message of an error stop. A normal exit is swallowed and gives a text that
    // matches no expected message, so a run that accepts what the check refused fails the test.
    auto runDoor = [] {
        FakeSetCommandWords({"door.cfg"});
        try {
            BulletinRun();
        } catch (const FakeExit&) {
        } catch (const FakeErrorStop& stop) {
            return stop.message;
        }
        return std::string("(no error stop)");
    };
    // Writes a log record directly instead of going through a whole session, and returns the last
    // warning this caused. The user name is set here because the session record was cleared just
    // before.
    auto logRecord = [] {
        DoorSession.UserName = "Ann Smith";
        LogError("time expired");
        std::vector<std::string> warnings = FakeWarnings();
        return warnings.empty() ? std::string("(no warning)") : warnings.back();
    };
    const Case cases[] = {
        {"DOOR32.SYS comm type 1 with handle 1;x",
         [] {
             WriteWholeFile("door.cfg", Config("4"));
             // The handle becomes part of the open text, so "1;x" yields COM1;x, which neither the
             // check nor the run may accept.
             WriteWholeFile("CALLER.DRP", DosLines({"1", "1;x", "38400", "BBS", "1", "ANN SMITH", "ann", "20",
                                                    "45", "1", "8"}));
             return true;
         },
         1, "cannot be used: bad open text \"COM1;x:38400,N,8,1,DT,IR4\"", runDoor,
         "cannot open the serial line: bad open text \"COM1;x:38400,N,8,1,DT,IR4\""},
        {"an error.log link another user planted in a folder everyone may write",
         [] {
             // Giving a file to another user takes root, so without it the case reports that it
             // cannot be set up.
             if (geteuid() != 0) return false;
             constexpr uid_t kOtherUser = 65534;
             // lchown changes the owner of the link itself; chown would follow it to
             // elsewhere.log, which does not exist.
             if (symlink("elsewhere.log", "error.log") != 0 ||
                 lchown("error.log", kOtherUser, kOtherUser) != 0)
                 return false;
             // Everyone may write in the folder, with the sticky bit set. Together with the
             // foreign owner this makes the link one that must not be followed.
             return chmod(".", 01777) == 0;
         },
         0,
         "error.log cannot be written in /fake/folder: it is a link another user made in a folder others can "
         "write",
         logRecord,
         "cannot write the record to error.log: it is a link another user made in a folder others can write"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        WriteWholeFile("door.cfg", Config());
        WriteWholeFile("CALLER.DRP",
                       Layout1DropText({.port = "COM1:", .name = "ANN SMITH", .minutes = "45"}));
        WriteWholeFile("COLOUR.ANS", "colour\r\n");
        WriteWholeFile("PLAIN.TXT", "plain\r\n");
        // The case is named in the output and passed over, so a run without root still tests the
        // others.
        if (!c.set()) {
            std::cout << "[ SKIPPED  ] " << c.name << ": needs root\n";
            continue;
        }
        FakeSetCommandWords({"--check", "door.cfg"});
        EXPECT_EQ(ExitCodeOf([] { BulletinRun(); }), c.checkExit) << FakeStandardOutput();
        EXPECT_TRUE(ReportSays(FakeStandardOutput(), c.checkSays)) << c.checkSays << "\n"
                                                                   << FakeStandardOutput();

        // The platform and the session start afresh while the files stay, so the run judges
        // exactly the installation the check has just seen.
        FakeReset();
        DoorSession = DoorSessionRecord{};
        EXPECT_NE(c.run().find(c.runSays), std::string::npos) << c.runSays;
        // Opening error.log for writing through the link would have created its target.
        EXPECT_FALSE(std::filesystem::exists("elsewhere.log")) << "the run followed the planted link";
    }
}

// A configuration or drop-file line that holds a line feed (a CR lost in an
// edit): the check reports it by its number and ends with 1; the run goes
// on as before and warns.
TEST_F(CheckTest, ALineHoldingALineFeedIsReportedAndWarnedAbout) {
    std::vector<std::string> drop(52, "0");
    drop[0] = "COM1:";
    drop[1] = "38400";
    drop[9] = "ANN SMITH";
    drop[18] = "45";
    drop[19] = "GR";
    std::vector<std::string> strayDrop = drop;
    strayDrop[9] = "ANN\nSMITH";
    strayDrop.push_back("0");  // still 52 lines as the CR rule reads them
    struct Case {
        const char* name;
        std::string config, drop;
        std::string said;
    };
    const Case cases[] = {
        // sed '6s/.*/1/' on a CR LF file drops line 6's CR.
        {"configuration line 6",
         "CALLER.DRP\r\n1\r\n3\r\n4\r\n38400\r\n1\n60\r\nCOLOUR.ANS\r\nPLAIN.TXT\r\nY\r\n0\r\n",
         DosLines(drop), "line 6 of door.cfg holds a line feed"},
        {"drop-file line 10", Config(), DosLines(strayDrop), "line 10 of CALLER.DRP holds a line feed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        WriteWholeFile("door.cfg", c.config);
        WriteWholeFile("CALLER.DRP", c.drop);
        WriteWholeFile("COLOUR.ANS", "colour\r\n");
        WriteWholeFile("PLAIN.TXT", "plain\r\n");
        FakeSetCommandWords({"--check", "door.cfg"});
        EXPECT_EQ(ExitCodeOf([] { BulletinRun(); }), 1);
        const std::string report = FakeStandardOutput();
        EXPECT_TRUE(ReportSays(report, "  - " + c.said)) << report;
        EXPECT_TRUE(ReportSays(report, "fix: end every line with CR LF")) << report;
        // The status alone could come from another problem; the report must not promise a session
        // either.
        EXPECT_EQ(report.find("Result: a caller's session would run."), std::string::npos) << report;

        // Same files, fresh state: now the run itself, which accepts the damaged line but has to
        // mention it.
        FakeReset();
        DoorSession = DoorSessionRecord{};
        FakeSetCommandWords({"door.cfg"});
        // One key a second into the run answers the prompt it waits at, so that it comes to an
        // end.
        FakeSerialIn("x", FakeNowMs() + 1000);
        EXPECT_EQ(ExitCodeOf([] { BulletinRun(); }), 0);
        // The wording has to be the check's own, in a log line that starts with "warning".
        bool warned = false;
        for (const std::string& line : FakeLogLines())
            warned = warned || (line.rfind("warning", 0) == 0 && line.find(c.said) != std::string::npos);
        EXPECT_TRUE(warned) << ::testing::PrintToString(FakeLogLines());
    }
}

// The fix follows the reason's code, never words of the message, which may
// come from a path or from the system.
TEST_F(CheckTest, PicksTheFixByTheReason) {
    struct Case {
        const char* name;
        std::function<void()> mistake;
        std::string fix;
    };
    // The misleading cases cross the two sources on purpose: the path holds words from the
    // wrong-layout message, and the line cases pair the text of one reason with the code of
    // another. A fix picked by searching the message would come out wrong in them.
    const Case cases[] = {
        {"a missing drop file whose path holds another reason's words",
         [] {
             WriteWholeFile("door.cfg",
                            DosLines({"./line 2 is not/folder.drp", "1", "3", "4", "38400", "5", "60"}));
         },
         "fix: correct the path"},
        {"a speed no line takes",
         [] {
             WriteWholeFile("door.cfg", DosLines({"CALLER.DRP", "1", "3", "4", "14400", "5", "60"}));
         },
         "fix: put a speed on line 5"},
        {"a FIFO as the drop file",
         [] {
             // The regular drop file has to go first, because mkfifo does not replace an existing
             // name.
             std::filesystem::remove("CALLER.DRP");
             mkfifo("CALLER.DRP", 0644);
         },
         "fix: name a regular file"},
        {"a line not open, told in the system's words for another reason",
         [] { FakeSetLineUsable(false, "Permission denied", LineProblem::NotOpen); },
         "fix: start the door with the caller's connection on that descriptor"},
        {"a device the door's user may not use, told in other words",
         [] { FakeSetLineUsable(false, "it is not open", LineProblem::NoAccess); },
         "fix: let the door's user read and write the device"},
        {"a DOOR32.SYS socket that is no descriptor",
         [] {
             WriteWholeFile("door.cfg", Config("4"));
             // Type 2 calls for a socket, and -1 cannot be a descriptor. The fix therefore points
             // to --line stdio instead of asking for a descriptor to be opened.
             WriteWholeFile("CALLER.DRP", DosLines({"2", "-1", "38400", "BBS", "1", "ANN SMITH", "ann", "20",
                                                    "45", "1", "8"}));
             FakeSetLineUsable(false, "\"-1\" is not a descriptor number", LineProblem::NotDescriptor);
         },
         "fix: the BBS passes no socket (line 2 of its DOOR32.SYS is no descriptor): it runs doors on "
         "standard "
         "input and output, so start the door with --line stdio"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        WriteWholeFile("door.cfg", Config());
        WriteWholeFile("CALLER.DRP",
                       Layout1DropText({.port = "COM1:", .name = "ANN SMITH", .minutes = "45"}));
        WriteWholeFile("PLAIN.TXT", "plain\r\n");
        // Applied last, so that it overrides the good files written above.
        c.mistake();
        FakeSetCommandWords({"--check", "door.cfg"});
        EXPECT_EQ(ExitCodeOf([] { BulletinRun(); }), 1);
        EXPECT_TRUE(ReportSays(FakeStandardOutput(), c.fix)) << c.fix << "\n" << FakeStandardOutput();
    }
}

// A check with --line given judges as the run does: no local session.
TEST_F(CheckTest, WithLineGivenASetUpProblemIsAnErrorStop) {
    // CALLER.DRP is left out on purpose. Without --line the missing file would turn the run into a
    // local session; with a line named, a caller is waiting there and the run has to stop instead.
    WriteWholeFile("door.cfg", Config());
    FakeSetCommandWords({"--check", "--line", "stdio", "door.cfg"});
    EXPECT_EQ(ExitCodeOf([] { BulletinRun(); }), 1);
    const std::string report = FakeStandardOutput();
    EXPECT_TRUE(ReportSays(report,
                           "a run stops with an error, as the caller's line stdio is named by --line: drop "
                           "file CALLER.DRP named in door.cfg: no such file"))
        << report;

    // The same installation again in a fresh state, this time for the run without --check.
    SetUp();
    WriteWholeFile("door.cfg", Config());
    FakeSetCommandWords({"--line", "stdio", "door.cfg"});
    // Just the error stop is caught. A return lands on the failure below, and a normal exit would
    // leave as a FakeExit that this block does not handle, which also fails the test.
    try {
        BulletinRun();
        ADD_FAILURE() << "the run went on";
    } catch (const FakeErrorStop& stop) {
        EXPECT_EQ(
            stop.message,
            "no caller's session on stdio (named by --line): drop file CALLER.DRP named in door.cfg: no such "
            "file");
    }
    // The stop has to come before the caller's line is opened.
    EXPECT_FALSE(FakeSerialIsOpen());
}

}  // namespace
