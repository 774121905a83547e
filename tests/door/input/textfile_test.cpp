// Showing a text file, and a door's own lines, on the scripted platform: lines
// as the caller receives them, the pauses and their answers, the size limit
// and rejected files.
#include "door/input/textfile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "door/door.h"
#include "platform/fake/fake_platform.h"
#include "tests/support/files_text.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/session_fixture.h"

namespace {

// Shows text files with ShowTextFile and lists of lines with ShowLines on the fake platform, and
// compares the exact bytes the caller receives. A test writes a file into the scratch directory,
// schedules the answers to the pauses, makes the call and reads the output back. In ShowTextFile
// the first argument clears the screen and the second turns paging on, with -1 for yes and 0 for
// no. Tests that call SetUp again have to write their files again afterwards, as it enters an
// empty directory.
const std::string kMore = "[S]top, [ENTER] for More";
// The prompt is wiped by a return, 79 blanks and another return. One blank fewer than the 80
// columns keeps the cursor on the prompt's row.
const std::string kMoreSent = kMore + "\r" + std::string(79, ' ') + "\r";

// "line 1" to "line n", each ended by CR LF.
std::string NumberedLines(int count) {
    std::string text;
    for (int i = 1; i <= count; ++i) text += "line " + std::to_string(i) + "\r\n";
    return text;
}

// What the caller receives for lines first..last.
std::string SentLines(int first, int last) {
    // Both ends are included, so SentLines(23, 23) is a single line.
    std::string text;
    for (int i = first; i <= last; ++i) text += "line " + std::to_string(i) + "\r\n";
    return text;
}

class TextFileTest : public ScratchDirTest {
   protected:
    void SetUp() override {
        FakeReset();
        EnterEmptyDir();
        StartRemoteSession(1);
        // Without ANSI the prompt is followed by no colour sequence, which lets kMoreSent be the
        // complete text of a pause.
        DoorSession.AnsiEnabled = false;
        DoorSession.MorePrompt = kMore;
        StartSessionClock(SessionClockSecs(), 60);
    }
    void TearDown() override {
        FakeReset();
        LeaveDir();
    }
};

TEST_F(TextFileTest, PagingEveryTwentyTwoLines) {
    struct Case {
        const char* name;
        int lines;
        std::vector<std::string> answers;
        std::string sent;
    };
    const Case cases[] = {
        {"22 lines, Enter", 22, {"\r"}, SentLines(1, 22) + kMoreSent},
        {"22 lines, S", 22, {"S"}, SentLines(1, 22) + kMoreSent},
        {"23 lines, Enter", 23, {"\r"}, SentLines(1, 22) + kMoreSent + SentLines(23, 23)},
        {"23 lines, s", 23, {"s"}, SentLines(1, 22) + kMoreSent},
        {"50 lines, Enter twice",
         50,
         {"\r", "\r"},
         SentLines(1, 22) + kMoreSent + SentLines(23, 44) + kMoreSent + SentLines(45, 50)},
        {"50 lines, Enter then S",
         50,
         {"\r", "S"},
         SentLines(1, 22) + kMoreSent + SentLines(23, 44) + kMoreSent},
        {"21 lines", 21, {}, SentLines(1, 21)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        WriteWholeFile("BULL.TXT", NumberedLines(c.lines));
        CallerTypes(c.answers);
        ShowTextFile(0, -1, "BULL.TXT");
        EXPECT_EQ(FakeSerialOutput(), c.sent);
    }
}

TEST_F(TextFileTest, NoPromptWithoutPaging) {
    WriteWholeFile("BULL.TXT", NumberedLines(50));
    ShowTextFile(0, 0, "BULL.TXT");
    EXPECT_EQ(FakeSerialOutput(), SentLines(1, 50));
    // 50 lines would pause twice with paging on; a count of 0 shows that the call did not wait at
    // all.
    EXPECT_EQ(FakeWaitCount(), 0);
}

TEST_F(TextFileTest, LineEndsAndTheEndOfFileMark) {
    struct Case {
        const char* name;
        std::string file;
        std::string sent;
    };
    // The literal with byte 26 is split because the "c" after it is a hex digit and would be read
    // as part of the escape. In the expected text a line ended by CR alone, or by the end of the
    // file, still goes out with CR LF.
    const Case cases[] = {
        {"LF after CR is the line end", "one\r\ntwo\r\n", "one\r\ntwo\r\n"},
        {"a lone LF stays in its line", "one\ntwo\r\nthree\r\n", "one\ntwo\r\nthree\r\n"},
        {"CR alone ends a line", "one\rtwo\r", "one\r\ntwo\r\n"},
        {"empty lines are sent", "a\r\n\r\n\r\nb\r\n", "a\r\n\r\n\r\nb\r\n"},
        {"last line without a line end", "a\r\nb", "a\r\nb\r\n"},
        {"text after byte 26 is never shown",
         "a\r\nb\x1a"
         "c\r\nd\r\n",
         "a\r\nb\r\n"},
        {"ANSI passes unchanged", "\x1b[1;33;44mhi\x1b[0m\r\n", "\x1b[1;33;44mhi\x1b[0m\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        WriteWholeFile("BULL.TXT", c.file);
        ShowTextFile(0, 0, "BULL.TXT");
        EXPECT_EQ(FakeSerialOutput(), c.sent);
    }
}

TEST_F(TextFileTest, SizeLimit) {
    // Lines of 98 characters and a line end make 100 bytes each.
    const std::string line(98, 'x');
    std::string exact;
    while (exact.size() < static_cast<size_t>(kMaxShowFileBytes)) exact += line + "\r\n";
    // The loop adds 100 bytes at a time, so it can land on the limit only if the limit is a
    // multiple of 100. This stops the test if it went past.
    ASSERT_EQ(exact.size(), static_cast<size_t>(kMaxShowFileBytes));

    WriteWholeFile("EXACT.TXT", exact);
    ShowTextFile(-1, 0, "EXACT.TXT");
    std::string sent = FakeSerialOutput();
    EXPECT_EQ(sent, "\f" + exact) << "a file of exactly the limit is shown";

    SetUp();
    WriteWholeFile("OVER.TXT", exact + "y");
    // The form feed still goes out for a file over the limit, unlike for the rejected files in the
    // next test, where not even the clearing happens.
    ShowTextFile(-1, 0, "OVER.TXT");
    EXPECT_EQ(FakeSerialOutput(), "\f") << "one byte more: cleared, then nothing";
}

TEST_F(TextFileTest, RejectedFilesLeaveTheScreenAlone) {
    mkdir("BULLS", 0755);
    WriteWholeFile("EMPTY.TXT", "");
    // Split after the escape because the "a" that follows is a hex digit too.
    WriteWholeFile("MARK.TXT",
                   "\x1a"
                   "after the mark\r\n");
    struct Case {
        const char* name;
        std::string path;
        std::string sent;
    };
    // MARK.TXT exists, so if the blank in "MARK .TXT" were dropped from the name, that file would
    // be opened and a form feed sent. Nothing sent means the name was refused as it stands.
    const Case cases[] = {
        {"missing", "NOPE.TXT", ""},
        {"directory", "BULLS", ""},
        {"empty, and deleted", "EMPTY.TXT", ""},
        {"name with a blank", "MARK .TXT", ""},
        {"end-of-file mark first: cleared, no lines", "MARK.TXT", "\f"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // SetUp is not used here, as it would leave the directory that holds the files made above.
        // Only the platform is reset, and the line is then opened again.
        FakeReset();
        SerialOpen(kRemoteChannel, "COM1:38400,N,8,1,DT");
        PrintText(0, "before");
        ShowTextFile(-1, -1, c.path);
        EXPECT_EQ(FakeSerialOutput(), "before" + c.sent);
        if (c.sent.empty()) {
            // The "b" of "before" is still in the top left corner.
            EXPECT_EQ(ConsoleCharAt(1, 1), 'b') << "the screen was not cleared";
        }
    }
    // Showing the empty file also deleted it.
    EXPECT_NE(access("EMPTY.TXT", F_OK), 0);
}

TEST_F(TextFileTest, CarrierLostWhileShowingEndsTheRun) {
    WriteWholeFile("BULL.TXT", NumberedLines(30));
    // 0x30 has bit 7, the carrier, clear, so the carrier is gone before the first line is shown.
    FakeModemStatus(0x30);
    // No exit leaves -1 here, which keeps a plain return apart from an exit with code 0.
    int code = -1;
    try {
        ShowTextFile(0, -1, "BULL.TXT");
    } catch (const FakeExit& end) {
        code = end.code;
    }
    EXPECT_EQ(code, 0);
    EXPECT_EQ(FakeSerialOutput(), "");
}

// Output in blocks brings the caller the same bytes as output a byte at a
// time, with paging on and off; a line that hangs up at or next to a block's
// edge has taken exactly the bytes before the cut, and the run ends as a
// carrier loss with its one record.
TEST_F(TextFileTest, BlocksCarryTheSameBytesAndAHangUpAtTheirEdgeIsCarrierLoss) {
    constexpr size_t kBlock = 512;
    const int kLines = 300;  // 2792 bytes, 13 pauses with paging on
    // Runs one complete showing and returns its exit code. A block size of 0 sends byte by byte,
    // and a negative cutAt means the line does not hang up.
    auto show = [&](int16_t paging, size_t blockBytes, int64_t cutAt) {
        SetUp();
        WriteWholeFile("BULL.TXT", NumberedLines(kLines));
        // 300 / 22 gives 13 Enters, one for each pause; with paging off they go unused.
        CallerTypes(std::vector<std::string>(kLines / 22, "\r"));
        FakeSerialBlocks(blockBytes);
        if (cutAt >= 0) FakeSerialHangUpAfter(static_cast<size_t>(cutAt));
        // A normal end and a carrier loss both exit with 0, so the checks below tell them apart by
        // the error log.
        return ExitCodeOf([&] {
            ShowTextFile(0, paging, "BULL.TXT");
            PrintText(0, "end");
            DoorEnd(0);
        });
    };
    // Both values are spelled as int16_t because the elements of a braced list in a for loop need
    // one common type.
    for (int16_t paging : {int16_t{0}, int16_t{-1}}) {
        SCOPED_TRACE(paging ? "paging" : "no paging");
        ASSERT_EQ(show(paging, 0, -1), 0);
        // The output sent byte by byte is the reference for the runs in blocks and for the cuts.
        const std::string expected = FakeSerialOutput();
        ASSERT_EQ(show(paging, kBlock, -1), 0);
        EXPECT_EQ(FakeSerialOutput(), expected);
        EXPECT_FALSE(FileExists("error.log"));
        size_t largest = 0;
        for (const auto& write : FakeSerialWrites()) largest = std::max(largest, write.bytes.size());
        EXPECT_LE(largest, kBlock);
        // Without pauses nothing sends a block before it is full, so the number of writes is the
        // size divided by 512 and rounded up; 1025 bytes would take 3. A pause sends a part-filled
        // block early, so with paging on only the upper bound holds.
        if (!paging) {
            EXPECT_EQ(largest, kBlock);
            EXPECT_EQ(FakeSerialWrites().size(), (expected.size() + kBlock - 1) / kBlock);
        }

        // The cuts fall at 511, 512, 513, 1536 and 2304 bytes: around the first edge, on the
        // third, and in the middle of the fifth block.
        for (size_t cut : {kBlock - 1, kBlock, kBlock + 1, 3 * kBlock, 4 * kBlock + kBlock / 2}) {
            SCOPED_TRACE("cut after " + std::to_string(cut));
            EXPECT_EQ(show(paging, kBlock, static_cast<int64_t>(cut)), 0);
            EXPECT_EQ(FakeSerialOutput(), expected.substr(0, cut));
            std::string log = ReadWholeFile("error.log");
            EXPECT_NE(log.find("Error: no carrier"), std::string::npos) << log;
            // The first and the last match are the same one, so the log holds a single error.
            EXPECT_EQ(log.find("Error:"), log.rfind("Error:")) << "one record";
        }
    }
}

// A door's own lines shown with ShowLines, the caller's answers at the pauses
// followed by a sentinel: whatever is still waiting afterwards shows that the
// showing stopped reading at the right answer.
class ShowLinesTest : public TextFileTest {
   protected:
    static constexpr const char* kSentinel = "Z";

    void SetUp() override {
        TextFileTest::SetUp();
        // With type-ahead kept, a prompt does not throw away keys that are already waiting, so
        // what is left at the end depends on the answers read alone.
        DoorSession.TypeAhead = true;
        // Paging that never ends runs into the inactivity limit and the test
        // sees FakeExit instead of hanging.
        DoorSession.IdleLimitSecs = 300;
        DoorSession.IdleMessage = "asleep?";
    }

    static void CallerTypes(const std::vector<std::string>& keys) {
        // The sentinel comes a second after the time the shared helper returns. The leading :: is
        // needed, as the plain name would call this function again.
        FakeSerialIn(kSentinel, ::CallerTypes(keys) + 1000);
    }

    // What is waiting from the caller once the showing has returned.
    static std::string LeftUnread() {
        // Lets the sentinel come due before the line is read.
        FakeAdvanceMs(5000);
        return SerialRead(SerialWaiting());
    }
};

TEST_F(ShowLinesTest, PausesEvery22Lines) {
    struct Case {
        const char* name;
        int count;
        bool pause;
        std::vector<std::string> answers;
        int lastShown;
    };
    const Case cases[] = {
        {"two pauses in 50 lines", 50, true, {"\r", "\r"}, 50},
        {"S at the first pause stops", 50, true, {"S"}, 22},
        {"s at the second pause stops", 50, true, {"\r", "s"}, 44},
        {"no paging", 50, false, {}, 50},
        {"a pause after the 22nd and last line", 22, true, {"\r"}, 22},
        {"nothing but the unshown first element", 0, true, {}, 0},
    };
    const std::string more = "-more-";
    const std::string erase = "\r" + std::string(79, ' ') + "\r";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        DoorSession.AnsiEnabled = false;
        DoorSession.MorePrompt = more;
        std::vector<std::string> lines{"never shown"};
        for (int i = 1; i <= c.count; ++i) lines.push_back("line " + std::to_string(i));
        CallerTypes(c.answers);

        ShowLines(-1, c.pause, lines);

        std::string expected;
        for (int i = 1; i <= c.lastShown; ++i) {
            expected += lines[i] + "\r\n";
            // A pause belongs to each multiple of 22, also when it is the last line shown, so the
            // prompt at which S stops the showing is part of the output.
            if (c.pause && i % 22 == 0) expected += more + erase;
        }
        EXPECT_EQ(FakeSerialOutput(), expected);
        // Reading too few answers would leave one in front of the sentinel, and reading one too
        // many would take the sentinel itself.
        EXPECT_EQ(LeftUnread(), kSentinel);
    }
}

TEST_F(ShowLinesTest, WithoutLineEnds) {
    // With 0 as the first argument no CR LF follows the lines; "x" is the skipped element 0.
    ShowLines(0, false, {"x", "a", "b", "c"});
    EXPECT_EQ(FakeSerialOutput(), "abc");
}

}  // namespace
