/*
 * Checks how a caller's drop file becomes session fields and how it is written back, for layouts 1
 * to 3, together with two helpers: the casing of names and the rule that turns minutes into a time
 * limit. For the readers, a base file per layout is altered line by line, written to a scratch
 * directory and read, and the result is compared in the global DoorSession. The lines kept there
 * are also what the writers put back into the file, so a write follows a read or a direct change
 * of those lines. Since DoorSession is shared, the tests reset it before each case.
 */
#include "door/session/dropfile.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "door/session/session.h"
#include "door/start/start.h"
#include "platform/fake/fake_platform.h"
#include "platform/platform.h"
#include "tests/support/files_text.h"
#include "tests/support/scratch_dir.h"

namespace {

// A bare name, so the file lands in the scratch directory that SetUp entered.
constexpr const char* kDropPath = "caller.drp";

class DropFileTest : public ScratchDirTest {
   protected:
    void SetUp() override {
        EnterEmptyDir();
        Fresh();
    }
    void TearDown() override {
        // A reader stopped by an error leaves through an exception and may not have closed its
        // file.
        FileCloseAll();
        LeaveDir();
    }
    // As start-up leaves things just before the drop file is read.
    static void Fresh() {
        FakeReset();
        DoorSession = DoorSessionRecord{};
        DoorSession.DropFilePath = kDropPath;
    }
};

// ----------------------------------------------------------- ProperCase

TEST(ProperCaseTest, CasesEachBlankSeparatedWord) {
    // clang-format off
    const std::pair<std::string, std::string> cases[] = {
        {"JOHN SMITH", "John Smith"},
        {"john smith", "John Smith"},
        {"jOhN sMiTh", "John Smith"},
        {"o'BRIEN", "O'brien"},
        {"MARY-ANN", "Mary-ann"},
        {"  bob", "  Bob"},
        {"ANN  LEE ", "Ann  Lee "},
        {"\tBOB", "\tbob"},  // only a blank starts a word
        {"3RD ST", "3rd St"},
        {"\x8e" "BERG \x84x", "\x8e" "berg \x84x"},  // bytes above 127 are left alone
        {"", ""},
        {"a", "A"},
    };
    // clang-format on
    for (const auto& [in, expected] : cases) {
        SCOPED_TRACE(in);
        // The first character of a word is raised and the rest lowered, and just a blank starts a
        // new word. So the B in "o'BRIEN" is lowered, and in "3RD" the digit takes the first place
        // and the letters after it become small.
        EXPECT_EQ(ProperCase(in), expected);
    }
}

// ------------------------------------------------------------ time rule

struct MinutesCase {
    const char* name;
    int16_t configMinutes;  // as the configuration left it; 0 = no limit
    // Compared with the configured minutes before one is taken off: 29 against a limit of 29
    // changes nothing, though 29 less one would be 28. 28.6 is below the limit, so it becomes 27.6
    // and then 28.
    double dropMinutes;
    // One is taken off first and the rest rounded half to even: 21.5 becomes 20.5 and then 20. The
    // result is held between -32768 and 9999.
    int16_t minutes;
    // Follows from the minutes as minutes * 60 + 59, also below zero: -6 gives -360 + 59 = -301.
    int32_t limitSecs;
};

// clang-format off
const MinutesCase kMinutesCases[] = {
    {"no limit, 20", 0, 20, 19, 1199},
    {"no limit, 20000", 0, 20000, 9999, 599999},
    {"no limit, 0", 0, 0, -1, -1},
    {"no limit, 0.5 leaves none", 0, 0.5, 0, 59},
    {"no limit, 21.5 half to even", 0, 21.5, 20, 1259},
    {"no limit, 20.6 rounds up", 0, 20.6, 20, 1259},
    {"limit 29, 45 keeps the limit", 29, 45, 29, 1799},
    {"limit 29, 29 keeps the limit", 29, 29, 29, 1799},
    {"limit 29, 20 lowers it", 29, 20, 19, 1199},
    {"limit 29, 28.6", 29, 28.6, 28, 1739},
    {"limit 29, -5", 29, -5, -6, -301},
    // Far outside 16 bits: held at the ends, never wrapped.
    {"no limit, 1e12", 0, 1e12, 9999, 599999},
    {"no limit, -1e12", 0, -1e12, -32768, -32768 * 60 + 59},
    {"no limit, -32767.5", 0, -32767.5, -32768, -32768 * 60 + 59},
    {"limit 29, -70000", 29, -70000, -32768, -32768 * 60 + 59},
};
// clang-format on

TEST(DropApplyMinutesTest, LowersOrSetsTheLimit) {
    for (const MinutesCase& c : kMinutesCases) {
        SCOPED_TRACE(c.name);
        DoorSession = DoorSessionRecord{};
        DoorSession.MinutesLeft = c.configMinutes;
        // Mirrors what ReadConfig leaves behind: 29 goes with 1799 seconds, while "no limit" is 0
        // in both fields and not 59 seconds.
        DoorSession.TimeLimitSecs = c.configMinutes == 0 ? 0 : c.configMinutes * 60 + 59;
        DropApplyMinutes(c.dropMinutes);
        EXPECT_EQ(DoorSession.MinutesLeft, c.minutes);
        EXPECT_EQ(DoorSession.TimeLimitSecs, c.limitSecs);
    }
}

// -------------------------------------------------------------- readers

struct DropCase {
    const char* name;
    // Keyed by line number, counted from 1. An entry with an empty text writes an empty line,
    // which is not the same as having no entry.
    std::map<int, std::string> lines;  // changes to the layout's base file
    const char* user;
    bool ansi;
    // The speed in brackets, with an E for an error-correcting connection. A speed of 0 gives
    // "(LOCAL)", except that in layout 1 the E mark comes first and gives "(0E)".
    const char* connect;
    const char* location;
    // Kept apart from the number, since the text stays as it was even when no port can be read
    // from it: "COMX:" goes with port 0.
    const char* portText;
    // Rounded half to even, so "COM2.5:" is port 2, and held within 16 bits, so "COM99999:" is
    // 32767 and not a wrapped value.
    int16_t port;
    // One less than the file gives: 45 leaves 44, and an empty line counts as 0 and leaves -1.
    int16_t minutes;  // with no configured limit
};

// Builds a file of exactly count lines. A line takes its text from the changes, failing that from
// the base, and failing that it is "line n", a filler that shows which line a reader picked up by
// mistake.
std::string DropFileText(int count, const std::map<int, std::string>& base,
                         const std::map<int, std::string>& changes) {
    std::string text;
    for (int i = 1; i <= count; ++i) {
        std::string line = "line " + std::to_string(i);
        if (auto it = base.find(i); it != base.end()) line = it->second;
        // Looked up last so that a change overrides the base.
        if (auto it = changes.find(i); it != changes.end()) line = it->second;
        text += line + "\r\n";
    }
    return text;
}

void ExpectDropCase(const DropCase& c) {
    EXPECT_EQ(DoorSession.UserName, c.user);
    EXPECT_EQ(DoorSession.AnsiEnabled, c.ansi);
    EXPECT_EQ(DoorSession.ConnectText, c.connect);
    EXPECT_EQ(DoorSession.CallerLocation, c.location);
    EXPECT_EQ(DoorSession.ComPortText, c.portText);
    EXPECT_EQ(DoorSession.ComPort, c.port);
    EXPECT_EQ(DoorSession.MinutesLeft, c.minutes);
    // The seconds are derived from the minutes, 44 giving 2699, so the table need not list them.
    // For -1 the sum gives -1.
    EXPECT_EQ(DoorSession.TimeLimitSecs, c.minutes * 60 + 59);
}

const std::map<int, std::string> kLayout1Base = {
    {1, "COM2:"}, {2, "14400"}, {10, "JOHN SMITH"}, {11, "Springfield, IL"},
    {19, "45"},   {20, "GR"},   {38, "N"}};

// clang-format off
const DropCase kLayout1Cases[] = {
    {"base", {}, "John Smith", true, "(14400)", "Springfield, IL", "COM2:", 2, 44},
    {"gr in lower case", {{20, "gr"}}, "John Smith", false, "(14400)", "Springfield, IL", "COM2:", 2, 44},
    {"GR and a blank", {{20, "GR "}}, "John Smith", false, "(14400)", "Springfield, IL", "COM2:", 2, 44},
    {"error-correcting", {{38, "Y"}}, "John Smith", true, "(14400E)", "Springfield, IL", "COM2:", 2, 44},
    {"y in lower case", {{38, "y"}}, "John Smith", true, "(14400)", "Springfield, IL", "COM2:", 2, 44},
    {"local caller", {{2, "0"}}, "John Smith", true, "(LOCAL)", "Springfield, IL", "COM2:", 2, 44},
    {"local speed, error-correcting", {{2, "0"}, {38, "Y"}}, "John Smith", true, "(0E)", "Springfield, IL", "COM2:", 2, 44},
    {"port 0", {{1, "COM0:"}}, "John Smith", true, "(14400)", "Springfield, IL", "COM0:", 0, 44},
    {"port name too short", {{1, "COM"}}, "John Smith", true, "(14400)", "Springfield, IL", "COM", 0, 44},
    {"port without number", {{1, "COMX:"}}, "John Smith", true, "(14400)", "Springfield, IL", "COMX:", 0, 44},
    {"port number rounds", {{1, "COM2.5:"}}, "John Smith", true, "(14400)", "Springfield, IL", "COM2.5:", 2, 44},
    {"port far too large", {{1, "COM99999:"}}, "John Smith", true, "(14400)", "Springfield, IL", "COM99999:", 32767, 44},
    {"port far negative", {{1, "COM-99999:"}}, "John Smith", true, "(14400)", "Springfield, IL", "COM-99999:", -32768, 44},
    {"no minutes", {{19, ""}}, "John Smith", true, "(14400)", "Springfield, IL", "COM2:", 2, -1},
    {"minutes far too many", {{19, "1e12"}}, "John Smith", true, "(14400)", "Springfield, IL", "COM2:", 2, 9999},
};
// clang-format on

const std::map<int, std::string> kLayout2Base = {
    {4, "COM1"}, {5, "14400 BPS-R"}, {7, "JOHN"}, {8, "SMITH"}, {9, "Oak Ridge, TN"}, {10, "1"}, {12, "45"}};

// clang-format off
const DropCase kLayout2Cases[] = {
    {"base", {}, "John Smith", true, "(14400E)", "Oak Ridge, TN", "COM1:", 1, 44},
    {"no last name", {{8, ""}}, "John ", true, "(14400E)", "Oak Ridge, TN", "COM1:", 1, 44},
    {"names in lower case", {{7, "mary ann"}, {8, "o'NEIL"}}, "Mary Ann O'neil", true, "(14400E)", "Oak Ridge, TN", "COM1:", 1, 44},
    {"ansi 0", {{10, "0"}}, "John Smith", false, "(14400E)", "Oak Ridge, TN", "COM1:", 1, 44},
    {"ansi 1 and a blank", {{10, "1 "}}, "John Smith", false, "(14400E)", "Oak Ridge, TN", "COM1:", 1, 44},
    {"plain speed", {{5, "2400"}}, "John Smith", true, "(2400)", "Oak Ridge, TN", "COM1:", 1, 44},
    {"speed and words", {{5, "9600 BAUD,N,8,1"}}, "John Smith", true, "(9600)", "Oak Ridge, TN", "COM1:", 1, 44},
    {"-R without a blank", {{5, "14400-R"}}, "John Smith", true, "(14400-RE)", "Oak Ridge, TN", "COM1:", 1, 44},
    {"local caller", {{5, "0"}}, "John Smith", true, "(LOCAL)", "Oak Ridge, TN", "COM1:", 1, 44},
    {"local caller with words", {{5, "0 BAUD"}}, "John Smith", true, "(LOCAL)", "Oak Ridge, TN", "COM1:", 1, 44},
    {"port 0", {{4, "COM0"}}, "John Smith", true, "(14400E)", "Oak Ridge, TN", "COM0:", 0, 44},
    {"port empty", {{4, ""}}, "John Smith", true, "(14400E)", "Oak Ridge, TN", ":", 0, 44},
    {"minutes", {{12, "20"}}, "John Smith", true, "(14400E)", "Oak Ridge, TN", "COM1:", 1, 19},
};
// clang-format on

const std::map<int, std::string> kLayout3Base = {
    {3, "MARY JONES"}, {14, "1"}, {16, "1800"}, {20, "28800"}, {21, "2"}};

// clang-format off
const DropCase kLayout3Cases[] = {
    {"base", {}, "Mary Jones", true, "(28800)", "(from parts unknown)", "COM2:", 2, 29},
    {"ansi 0", {{14, "0"}}, "Mary Jones", false, "(28800)", "(from parts unknown)", "COM2:", 2, 29},
    {"seconds truncated to minutes", {{16, "1799"}}, "Mary Jones", true, "(28800)", "(from parts unknown)", "COM2:", 2, 28},
    {"under a minute", {{16, "59"}}, "Mary Jones", true, "(28800)", "(from parts unknown)", "COM2:", 2, -1},
    {"minus 59 seconds truncate to 0", {{16, "-59"}}, "Mary Jones", true, "(28800)", "(from parts unknown)", "COM2:", 2, -1},
    {"no seconds", {{16, ""}}, "Mary Jones", true, "(28800)", "(from parts unknown)", "COM2:", 2, -1},
    {"local caller", {{20, "0"}}, "Mary Jones", true, "(LOCAL)", "(from parts unknown)", "COM2:", 2, 29},
    {"negative speed", {{20, "-5"}}, "Mary Jones", true, "(LOCAL)", "(from parts unknown)", "COM2:", 2, 29},
    {"speed without number", {{20, "fast"}}, "Mary Jones", true, "(LOCAL)", "(from parts unknown)", "COM2:", 2, 29},
    {"speed kept as written", {{20, "28800 "}}, "Mary Jones", true, "(28800 )", "(from parts unknown)", "COM2:", 2, 29},
    {"port empty", {{21, ""}}, "Mary Jones", true, "(28800)", "(from parts unknown)", "COM:", 0, 29},
    {"port 0", {{21, "0"}}, "Mary Jones", true, "(28800)", "(from parts unknown)", "COM0:", 0, 29},
};
// clang-format on

struct LayoutCases {
    int layout;
    int count;
    const std::map<int, std::string>* base;
    // In layout 2 the speed ends at the first blank and "-R" after it adds the E; a colon is
    // appended to the port. Layout 3 gives seconds, which are cut to whole minutes before one is
    // taken off: 1799 gives 29 and then 28. It has no location, so a fixed text is expected.
    const DropCase* cases;
    // Needed because the plain pointer above no longer knows the length of its table.
    std::size_t caseCount;
    void (*read)();
};

// clang-format off
const LayoutCases kLayouts[] = {
    {1, kDrop1LineCount, &kLayout1Base, kLayout1Cases, std::size(kLayout1Cases), ReadDropLayout1},
    {2, kDrop2LineCount, &kLayout2Base, kLayout2Cases, std::size(kLayout2Cases), ReadDropLayout2},
    {3, kDrop3LineCount, &kLayout3Base, kLayout3Cases, std::size(kLayout3Cases), ReadDropLayout3},
};
// clang-format on

TEST_F(DropFileTest, ReadersInterpretTheirLines) {
    for (const LayoutCases& layout : kLayouts) {
        for (std::size_t i = 0; i < layout.caseCount; ++i) {
            const DropCase& c = layout.cases[i];
            SCOPED_TRACE("layout " + std::to_string(layout.layout) + ": " + c.name);
            // Without a reset, the minutes set by one case would act as the configured limit for
            // the next.
            Fresh();
            WriteWholeFile(kDropPath, DropFileText(layout.count, *layout.base, c.lines));
            // Called directly, not through ReadDropFile, so DropLayout can stay 0 here.
            layout.read();
            ExpectDropCase(c);
        }
    }
}

TEST_F(DropFileTest, ReadersNeverTurnAnsiOff) {
    for (const LayoutCases& layout : kLayouts) {
        SCOPED_TRACE("layout " + std::to_string(layout.layout));
        Fresh();
        DoorSession.AnsiEnabled = true;
        // With filler in every line nothing in the file asks for ANSI. A reader may switch it on,
        // but must not clear what was already set.
        WriteWholeFile(kDropPath, DropFileText(layout.count, {}, {}));
        layout.read();
        EXPECT_TRUE(DoorSession.AnsiEnabled);
    }
}

// Every line is kept as read and written back as it was, each ended by CR LF
// whatever ended it before; lines past the layout's count are dropped.
TEST_F(DropFileTest, ReadThenWriteBackKeepsExactlyTheLines) {
    struct Layout {
        int count;
        void (*read)();
        void (*write)();
        // Returns where the session keeps a line, counted from 1 like the lines of the file. The
        // lambdas capture nothing, so they convert to plain function pointers.
        std::string* (*kept)(int);
    };
    const Layout layouts[] = {
        {kDrop1LineCount, ReadDropLayout1, WriteDropLayout1,
         [](int i) { return &DoorSession.Drop1Lines[i]; }},
        {kDrop2LineCount, ReadDropLayout2, WriteDropLayout2,
         [](int i) { return &DoorSession.Drop2Lines[i]; }},
        {kDrop3LineCount, ReadDropLayout3, WriteDropLayout3,
         [](int i) { return &DoorSession.Drop3Lines[i]; }},
    };
    for (const Layout& layout : layouts) {
        SCOPED_TRACE("layout with " + std::to_string(layout.count) + " lines");
        Fresh();
        std::string original;
        std::string expected;
        std::vector<std::string> lines;
        for (int i = 1; i <= layout.count; ++i) {
            // Blanks, an empty line, a tab and a byte above 127 survive as they are.
            std::string line = i % 7 == 0 ? "" : " field " + std::to_string(i) + "\t\xe9 ";
            lines.push_back(line);
            original += line + (i % 3 == 0 ? "\r" : "\r\n");
            expected += line + "\r\n";
        }
        // These go into the original but not into expected, because the write-back ends at the
        // layout's count.
        original += "one line too many\r\nand another\r\n";
        WriteWholeFile(kDropPath, original);

        // Noted before reading: if a reader or writer kept its channel, the next free number would
        // no longer be the same.
        int16_t freeBefore = FileFreeChannel();
        layout.read();
        EXPECT_EQ(FileFreeChannel(), freeBefore) << "the reader left the drop file open";
        // The kept lines count from 1, the vector from 0.
        for (int i = 1; i <= layout.count; ++i) EXPECT_EQ(*layout.kept(i), lines[i - 1]) << "line " << i;

        layout.write();
        EXPECT_EQ(FileFreeChannel(), freeBefore) << "the writer left the drop file open";
        EXPECT_EQ(ReadWholeFile(kDropPath), expected);
    }
}

TEST_F(DropFileTest, WriteDropFileWritesTheChangedKeptLine) {
    WriteWholeFile(kDropPath, DropFileText(kDrop2LineCount, kLayout2Base, {}));
    // ReadDropFile and WriteDropFile choose the layout by this field, which Fresh left at 0.
    DoorSession.DropLayout = 2;
    ReadDropFile();
    DoorSession.Drop2Lines[12] = "17";
    WriteDropFile();
    EXPECT_EQ(ReadWholeFile(kDropPath), DropFileText(kDrop2LineCount, kLayout2Base, {{12, "17"}}));
}

TEST_F(DropFileTest, WriteDropFileWithoutLayoutLeavesTheFileAlone) {
    // 0 is the value of a reset session; 5 and -1 lie on either side of the known layouts.
    for (int16_t layout : {0, 5, -1}) {
        SCOPED_TRACE(layout);
        Fresh();
        WriteWholeFile(kDropPath, "untouched");
        DoorSession.DropLayout = layout;
        DoorSession.Drop1Lines[1] = DoorSession.Drop2Lines[1] = DoorSession.Drop3Lines[1] =
            DoorSession.Drop4Lines[1] = "changed";
        WriteDropFile();
        EXPECT_EQ(ReadWholeFile(kDropPath), "untouched");
    }
}

// The platform ends the program when a reader runs past the end; the
// message must let the operator find the file.
TEST_F(DropFileTest, ShortFileStopsNamingTheFile) {
    for (const LayoutCases& layout : kLayouts) {
        SCOPED_TRACE("layout " + std::to_string(layout.layout));
        Fresh();
        // One line short, the last one ended by Ctrl-Z instead: still short.
        std::string text = DropFileText(layout.count - 1, *layout.base, {}) +
                           "\x1a"
                           "last\r\n";
        WriteWholeFile(kDropPath, text);
        try {
            layout.read();
            // ADD_FAILURE, unlike FAIL, does not leave the test, so the remaining layouts are
            // still tried.
            ADD_FAILURE() << "a short drop file was read without an error stop";
        } catch (const FakeErrorStop& stop) {
            EXPECT_NE(stop.message.find(kDropPath), std::string::npos) << stop.message;
        }
    }
}

}  // namespace
