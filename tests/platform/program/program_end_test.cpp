// The ends of a door program on the scripted platform: the shared table of
// ends (tests/support/end_cases.h), which the POSIX platform runs too.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include "platform/fake/fake_platform.h"
#include "tests/support/end_cases.h"
#include "tests/support/scratch_dir.h"

namespace {

class ProgramEndTest : public ScratchDirTest {
   protected:
    void SetUp() override {
        FakeReset();
        EnterEmptyDir();
        getrlimit(RLIMIT_FSIZE, &fileSize_);
    }
    void TearDown() override {
        Restore();
        FakeReset();
        LeaveDir();
    }
    // A case may limit the size of files, as its program would for itself.
    void Restore() {
        setrlimit(RLIMIT_FSIZE, &fileSize_);
        signal(SIGXFSZ, SIG_DFL);
    }

    struct rlimit fileSize_ = {};
};

EndOutcome RunOnScriptedPlatform(const EndCase& c) {
    EndOutcome o;
    try {
        c.run();
    } catch (const FakeExit& end) {
        o.exitCode = end.code;
    } catch (const FakeErrorStop&) {
        o.exitCode = 1;
    }
    o.standardError = FakeStandardError();
    o.consoleShows = EndCaseConsoleShows(c.message);
    return o;
}

TEST_F(ProgramEndTest, EveryEndLeavesWhatTheRealPlatformLeaves) {
    for (const EndCase& c : EndCases()) {
        SCOPED_TRACE(c.name);
        FakeReset();
        EnterEmptyDir();
        EndCaseSetUp(c);
        EndOutcome o = RunOnScriptedPlatform(c);
        Restore();
        o.files = EndCaseFiles();
        ExpectEndOutcome(c, o);
        EXPECT_EQ(FakeTerminalRestores(), 1) << "the terminal is given back once";
    }
}

}  // namespace
