// The error log's records and the end taken when the caller's line drops.
#include "door/end/errorlog.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "door/session/session.h"
#include "platform/fake/fake_platform.h"
#include "platform/platform.h"
#include "tests/support/files_text.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/session_fixture.h"

namespace {

// The stars that close the first line of a record, after the date and time.
const std::string kStars(30, '*');

class ErrorLogTest : public ScratchDirTest {
   protected:
    void SetUp() override {
        EnterEmptyDir();
        FakeReset();
        DoorSession = DoorSessionRecord{};
        DoorSession.UserName = "Sysop";
    }
};

TEST_F(ErrorLogTest, RecordIsThreeLinesWithDateTimeUserAndReason) {
    FakeSetDate("01-02-2027");
    // 9 hours, 5 minutes and 7 seconds: single digits throughout, so the expected 09:05:07 also
    // shows that they are padded with zeros.
    FakeSetClock(9 * 3600 + 5 * 60 + 7);
    LogError("time expired");
    std::string log = ReadWholeFile(kErrorLogPath);
    EXPECT_EQ(log, "01-02-2027, 09:05:07 " + kStars + "\r\nUser : Sysop\r\nError: time expired\r\n");
    // 10 characters of date, a comma and a blank, 8 of time, another blank and 30 stars make 51,
    // the place of the first line end.
    EXPECT_EQ(log.find("\r\n"), 51u);
    EXPECT_TRUE(FakeWarnings().empty());
}

TEST_F(ErrorLogTest, RecordsAreAppendedOldestFirst) {
    WriteWholeFile(kErrorLogPath, "kept from before\r\n");
    const char* reasons[] = {"time expired", "keyboard input timeout exceeded", "no carrier"};
    std::string want = "kept from before\r\n";
    for (int i = 0; i < 3; ++i) {
        // The three records fall at 23:59:57, 23:59:58 and 23:59:59, the last seconds of the day,
        // so the date is the same in all of them.
        FakeSetClock(23 * 3600 + 59 * 60 + 57 + i);
        DoorSession.UserName = "Caller " + std::to_string(i);
        LogError(reasons[i]);
        want += "06-15-2026, 23:59:5" + std::to_string(7 + i) + " " + kStars + "\r\nUser : Caller " +
                std::to_string(i) + "\r\nError: " + reasons[i] + "\r\n";
    }
    EXPECT_EQ(ReadWholeFile(kErrorLogPath), want);
}

TEST_F(ErrorLogTest, EndOfFileMarkIsWrittenOver) {
    FakeSetClock(12 * 3600);
    // \x1a is the end-of-file mark DOS programs leave as the last byte of a text file. The new
    // record must start in its place, or a reader that stops at the mark would miss it.
    WriteWholeFile(kErrorLogPath, "old\r\n\x1a");
    LogError("no carrier");
    EXPECT_EQ(ReadWholeFile(kErrorLogPath),
              "old\r\n06-15-2026, 12:00:00 " + kStars + "\r\nUser : Sysop\r\nError: no carrier\r\n");
}

// A log that cannot be written loses the record, never the end of the run:
// the operator is told once, naming the file, and the door goes on.
TEST_F(ErrorLogTest, UnwritableLogWarnsAndCarriesOn) {
    // A folder with the log's name makes the file impossible to open for writing.
    std::filesystem::create_directory(kErrorLogPath);
    LogError("time expired");
    std::vector<std::string> warnings = FakeWarnings();
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find(kErrorLogPath), std::string::npos) << warnings[0];
    EXPECT_EQ(warnings[0].find('\n'), std::string::npos) << warnings[0];
    // The warning must be longer than the file name plus two characters, so a name with just a
    // separator after it does not count as a reason.
    EXPECT_GT(warnings[0].size(), std::string(kErrorLogPath).size() + 2) << "no reason given";

    // CarrierLost tries to log as well and fails in the same way. That gives the second warning,
    // one for each lost record, and the exit code is still 0.
    EXPECT_EQ(ExitCodeOf(CarrierLost), 0);
    EXPECT_EQ(FakeWarnings().size(), 2u);
}

TEST_F(ErrorLogTest, CarrierLostLogsAndEndsWithZero) {
    DoorSession.UserName = "Jane Caller";
    // The line is opened first, so that the empty output checked below means silence towards a
    // caller who could have been sent something.
    OpenRemoteLine(1);
    EXPECT_EQ(ExitCodeOf(CarrierLost), 0);
    EXPECT_EQ(ReadWholeFile(kErrorLogPath),
              "06-15-2026, 12:00:00 " + kStars + "\r\nUser : Jane Caller\r\nError: no carrier\r\n");
    EXPECT_EQ(FakeSerialOutput(), "");  // nothing said to anyone
    EXPECT_EQ(ConsoleCharAt(1, 1), ' ');
}

// A name from the drop file may hold terminal controls; shown with cat, the
// log must not act on the sysop's terminal. The file is in the PC charset,
// so its letters 0x80-0x9f stay as they are.
TEST_F(ErrorLogTest, ControlBytesInTheNameAreWrittenAsHex) {
    struct Case {
        std::string name, shown;
    } cases[] = {
        {"Jane\x1b[2J\x1b]0;pwned\x07"
         "Caller",
         "Jane\\x1b[2J\\x1b]0;pwned\\x07Caller"},
        {"Bob\b\b\bEve\x7f", "Bob\\x08\\x08\\x08Eve\\x7f"},
        {"A\r\nUser : Forged", "A\\x0d\\x0aUser : Forged"},
        {"\x80"
         "elik \x9a"
         "ber \x9b",
         "\x80"
         "elik \x9a"
         "ber \x9b"},
    };
    for (const Case& c : cases) {
        std::filesystem::remove(kErrorLogPath);
        DoorSession.UserName = c.name;
        LogError("no carrier");
        std::string log = ReadWholeFile(kErrorLogPath);
        size_t user = log.find("\r\n") + 2;
        EXPECT_EQ(log.substr(user), "User : " + c.shown + "\r\nError: no carrier\r\n");
    }
}

}  // namespace
