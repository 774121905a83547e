// bulletin --check on the scripted platform: the report on a good
// installation and on each common mistake, its exit status, and that it
// changes nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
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
        if (std::string("\\^$.|?*+()[]{}").find(text[i]) != std::string::npos) pattern += '\\';
        pattern += text[i];
    }
    return std::regex_search(report, std::regex(pattern));
}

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
        const auto before = Snapshot();
        FakeSetCommandWords({"--check", "door.cfg"});

        EXPECT_EQ(ExitCodeOf([] { BulletinRun(); }), c.exit);
        const std::string report = FakeStandardOutput();
        for (const std::string& text : c.said)
            EXPECT_TRUE(ReportSays(report, text)) << text << "\n" << report;
        EXPECT_EQ(Snapshot(), before) << "the check changed a file";
        EXPECT_FALSE(FakeSerialIsOpen());
        EXPECT_EQ(FakeSerialOpenText(), "") << "a line was opened";
        EXPECT_TRUE(FakeLogLines().empty()) << "a check is not a run: nothing for the system log";
    }
}

// A DOOR32.SYS caller: the report names the line the drop file hands over.
TEST_F(CheckTest, NamesTheLineADoor32DropFileHandsOver) {
    WriteWholeFile("door.cfg", DosLines({"DOOR32.SYS", "4", "3", "4", "38400", "5", "60", "PLAIN.TXT",
                                         "PLAIN.TXT", "N", "0"}));
    WriteWholeFile("DOOR32.SYS",
                   DosLines({"2", "5", "38400", "BBS", "1", "ANN SMITH", "ann", "20", "45", "1", "8"}));
    WriteWholeFile("PLAIN.TXT", "plain\r\n");
    FakeSetCommandWords({"--check", "door.cfg"});
    EXPECT_EQ(ExitCodeOf([] { BulletinRun(); }), 0);
    EXPECT_EQ(FakeLineName(1), "telnet:5");
    const std::string report = FakeStandardOutput();
    EXPECT_NE(report.find("(layout 4, DOOR32.SYS)"), std::string::npos) << report;
    EXPECT_NE(report.find("Line: COM1: at 38400 bps is telnet:5 (named by the drop file DOOR32.SYS): there"),
              std::string::npos)
        << report;
    EXPECT_TRUE(ReportSays(report, "  node  8\n")) << report;
}

}  // namespace
