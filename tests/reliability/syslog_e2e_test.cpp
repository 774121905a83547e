// The door and the system log, with a log socket of the test's own as
// /dev/log in a mount namespace: a log whose reader has stopped holds no
// one (the door ends at once, error.log has its record), and a caller's
// name holding terminal controls reaches neither the log nor error.log raw.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/reliability/door_run.h"
#include "tests/support/dev_log.h"

namespace reliability {
namespace {

// The door on a raw pty, drawing on an operator terminal, seeing the test's
// socket as /dev/log; the caller hangs up at the key prompt.
struct LoggedRun : PtyDoorRun {
    DevLog log;
    int code = -2;
    int64_t endMs = -1;  // from the hang-up to the door's end

    void Run(const std::string& callerName) {
        site.Write("news.txt", NumberedBulletin(3));
        site.Write("door.cfg", Layout1Config("caller.drp", "news.txt", "news.txt", "N", "0"));
        site.Write("caller.drp", Layout1Drop("COM1:", callerName, "45"));
        SpawnOptions options;
        options.argv = log.Wrapper();
        options.argv.push_back(BulletinBinary());
        options.argv.push_back("door.cfg");
        options.cwd = site.dir;
        options.env = {"TERM=xterm-256color", "DOOR_COM1=" + caller.slaveName};
        options.stdinFd = screen.slave();
        options.stdoutFd = screen.slave();
        options.controllingTty = screen.slave();
        child = Spawn(options);
        ASSERT_TRUE(Await("Press a key")) << "got " << received << "; stderr " << ChildStderr(child);
        HangUp();
        code = WaitChild(child, 10000);
        endMs = NowMs() - hungUpAt;
    }
};

TEST(SyslogTest, ALogThatTakesNothingHoldsNoOne) {
    if (!DevLog::Possible()) GTEST_SKIP() << "no mount namespace here";
    LoggedRun run;
    ASSERT_GE(run.log.reader, 0);
    run.log.Fill();
    run.Run("ANN SMITH");
    EXPECT_EQ(run.code, 0) << ChildStderr(run.child);
    EXPECT_LT(run.endMs, 3000) << "the door was held after the hang-up";
    std::vector<LogRecord> records = LogRecords(run.site.Read("error.log"));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].error, "no carrier");
    EXPECT_TRUE(run.log.Lines().empty()) << "a line went into a full log";
}

// ESC, an OSC title, BEL, an 8-bit CSI and U+009B as UTF-8: error.log is in
// the PC charset and keeps its letters 0x80-0x9f; the system log is read as
// UTF-8 and has every control written as \xNN.
TEST(SyslogTest, ControlsInTheCallersNameAreWrittenAsHex) {
    if (!DevLog::Possible()) GTEST_SKIP() << "no mount namespace here";
    LoggedRun run;
    ASSERT_GE(run.log.reader, 0);
    run.Run(
        "ANN\x1b]0;OWNED\x07 \x9b"
        "2J\xc2\x9b"
        "SMITH");
    EXPECT_EQ(run.code, 0) << ChildStderr(run.child);

    std::vector<LogRecord> records = LogRecords(run.site.Read("error.log"));
    ASSERT_EQ(records.size(), 1u);
    const std::string& user = records[0].user;
    EXPECT_NE(user.find("\\x1b]0;"), std::string::npos) << user;
    EXPECT_NE(user.find("\\x07"), std::string::npos) << user;
    EXPECT_NE(user.find("\x9b"), std::string::npos) << "a PC letter is kept: " << user;
    for (unsigned char c : user)
        EXPECT_TRUE(c >= 32 && c != 127) << "control byte " << int(c) << " in " << user;

    std::vector<std::string> lines = run.log.Lines();
    ASSERT_FALSE(lines.empty());
    bool ended = false;
    for (const std::string& line : lines) {
        for (unsigned char c : line)
            EXPECT_TRUE(c >= 32 && c != 127 && (c < 0x80 || c > 0x9f)) << "byte " << int(c) << " in " << line;
        if (line.find(", caller ") == std::string::npos) continue;  // said before the caller was known
        EXPECT_NE(line.find("\\x1b]0;"), std::string::npos) << line;
        EXPECT_NE(line.find("\\x07 \\x9b"), std::string::npos) << line;
        EXPECT_NE(line.find("\\xc2\\x9b"), std::string::npos) << line;
        ended = ended || line.find("session ended: no carrier") != std::string::npos;
    }
    EXPECT_TRUE(ended);
}

}  // namespace
}  // namespace reliability
