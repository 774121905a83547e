// The door's lines in the system log on the real platform, sent to a log
// socket of the test's own that a child process sees as /dev/log: the line
// as syslog(3) writes it, and a log that takes nothing holding no one.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/support/dev_log.h"
#include "tests/support/timing.h"

namespace {

// Runs the steps in a child process that sees the test's socket as
// /dev/log; the child writes the lines it read back to the pipe, one per
// line, and the exit code says whether every step returned in time.
std::vector<std::string> LogInChild(DevLog& log, int64_t& longestStepMs) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return {};
    pid_t pid = fork();
    if (pid == 0) {
        close(pipeFds[0]);
        if (!log.EnterInThisProcess()) _exit(2);
        char name[] = "syslogtest";
        char* argv[] = {name, nullptr};
        PlatformStart(1, argv);
        PlatformLogContext("3",
                           "Jane\x1b]0;x\x07\x9b"
                           "2J");
        int64_t longest = 0;
        auto Step = [&](LogLevel level, const std::string& line) {
            int64_t from = NowMs();
            PlatformLog(level, line);
            longest = std::max(longest, NowMs() - from);
        };
        std::string seen;
        Step(LogLevel::Notice, "one goes");
        log.Fill();
        Step(LogLevel::Warning, "two is dropped");
        Step(LogLevel::Error, "three is dropped");
        for (const std::string& line : log.Lines()) seen += line + "\n";
        Step(LogLevel::Error, "four goes");
        Step(LogLevel::Notice, "five goes");
        for (const std::string& line : log.Lines()) seen += line + "\n";
        seen += std::to_string(longest) + "\n";
        (void)!write(pipeFds[1], seen.data(), seen.size());
        _exit(0);
    }
    close(pipeFds[1]);
    // A child held by the log never writes: it is stopped after a while.
    std::string text = ReadQuiet(pipeFds[0], 10000, 10000);
    close(pipeFds[0]);
    int status = 0;
    for (int64_t until = NowMs() + 2000; waitpid(pid, &status, WNOHANG) == 0 && NowMs() < until;)
        usleep(1000);
    if (waitpid(pid, &status, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child was held; status " << status;
    std::vector<std::string> lines;
    for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(text.substr(at, end - at));
    if (lines.empty()) return lines;
    longestStepMs = std::stoll(lines.back());
    lines.pop_back();
    return lines;
}

TEST(SyslogPosixTest, LinesGoAsSyslogWritesThemAndAFullLogDropsAndCountsThem) {
    if (!DevLog::Possible()) GTEST_SKIP() << "no mount namespace here";
    DevLog log;
    ASSERT_GE(log.reader, 0);
    int64_t longest = -1;
    std::vector<std::string> lines = LogInChild(log, longest);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_LT(longest, 2000) << "a full log held the door";

    const std::string context =
        "node 3, caller Jane\\\\x1b\\]0;x\\\\x07\\\\x9b2J, folder " + std::string("[^:]*") + ": ";
    struct Want {
        int priority;  // facility user (8) with the level
        std::string text;
    } const wants[] = {
        {8 + 5, "one goes"},
        {8 + 3, "four goes \\(2 lines before this one could not be sent to the system log\\)"},
        {8 + 5, "five goes"},
    };
    for (size_t i = 0; i < 3; ++i) {
        std::regex line(
            "<" + std::to_string(wants[i].priority) +
            ">[A-Z][a-z]{2} [ 1-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-6][0-9] syslogtest\\[[0-9]+\\]: " + context +
            wants[i].text);
        EXPECT_TRUE(std::regex_match(lines[i], line)) << lines[i];
    }
}

}  // namespace
