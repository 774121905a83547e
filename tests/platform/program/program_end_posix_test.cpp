// The ends of a door program on the POSIX platform: the shared table of ends
// (tests/support/end_cases.h), which the scripted platform runs too. Each
// case runs as a program of its own, in a child process, after the
// program's start and before it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "tests/support/end_cases.h"
#include "tests/support/scratch_dir.h"

namespace {

// Where the child reports what its console showed as it ended.
int EndConsoleFd = -1;
const char* EndConsoleText = nullptr;

std::string EndReadAll(int fd) {
    std::string text;
    char chunk[4096];
    for (ssize_t n; (n = read(fd, chunk, sizeof chunk)) > 0;) text.append(chunk, static_cast<size_t>(n));
    return text;
}

EndOutcome RunOnPosixPlatform(const EndCase& c, bool started) {
    int errPipe[2], consolePipe[2];
    if (pipe(errPipe) != 0 || pipe(consolePipe) != 0) return {};
    pid_t pid = fork();
    if (pid == 0) {
        // Headless, as a door under a BBS that gives it no terminal.
        int null = open("/dev/null", O_RDWR);
        dup2(null, STDIN_FILENO);
        dup2(null, STDOUT_FILENO);
        dup2(errPipe[1], STDERR_FILENO);
        close(errPipe[0]);
        close(consolePipe[0]);
        EndConsoleFd = consolePipe[1];
        EndConsoleText = c.message;
        // Runs as the program leaves, after the platform's own end.
        std::atexit([] {
            char shows = EndCaseConsoleShows(EndConsoleText) ? 'y' : 'n';
            (void)!write(EndConsoleFd, &shows, 1);
        });
        char name[] = "end_case";
        char* argv[] = {name, nullptr};
        if (started) PlatformStart(1, argv);
        c.run();
        _exit(99);  // the program did not end
    }
    close(errPipe[1]);
    close(consolePipe[1]);
    EndOutcome o;
    o.standardError = EndReadAll(errPipe[0]);
    o.consoleShows = EndReadAll(consolePipe[0]) == "y";
    close(errPipe[0]);
    close(consolePipe[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    o.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    o.files = EndCaseFiles();
    return o;
}

class ProgramEndPosixTest : public ScratchDirTest {};

TEST_F(ProgramEndPosixTest, EveryEndLeavesWhatTheScriptedPlatformLeaves) {
    for (const EndCase& c : EndCases()) {
        SCOPED_TRACE(c.name);
        EnterEmptyDir();
        EndCaseSetUp(c);
        ExpectEndOutcome(c, RunOnPosixPlatform(c, true));
    }
}

// Every part of the ends is there before the program's start: a door that
// stops before PlatformStart (or never calls it) ends the same way.
TEST_F(ProgramEndPosixTest, EveryEndIsTheSameBeforeTheStart) {
    for (const EndCase& c : EndCases()) {
        SCOPED_TRACE(c.name);
        EnterEmptyDir();
        EndCaseSetUp(c);
        ExpectEndOutcome(c, RunOnPosixPlatform(c, false));
    }
}

}  // namespace
