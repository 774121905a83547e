// A door built on the library answers --version and --help as itself: its
// program name, the version it gave, the library's beside it, its own name.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>

#include "tests/support/pty_process.h"

namespace {

// What a program prints on standard output for one option, and its exit code.
std::string Answer(const std::string& program, const std::string& option, int& exit) {
    int out[2];
    if (pipe(out) != 0) return "";
    SpawnOptions options;
    options.argv = {program, option};
    options.stdoutFd = out[1];
    Child child = Spawn(options);
    close(out[1]);
    std::string said = ReadQuiet(out[0], 200, 5000);
    close(out[0]);
    exit = WaitChild(child, 5000);
    return said;
}

TEST(DoorVersionE2eTest, TheDoorsOwnNameAndVersion) {
    const std::string oneliner = BuildDir() + "/examples/oneliner/oneliner";
    if (!std::filesystem::exists(oneliner)) GTEST_SKIP() << "the example door is not built here";
    struct Case {
        std::string program, option, pattern;
    };
    const Case cases[] = {
        {oneliner, "--version", R"(oneliner 1\.2 \(doorkit \d+\.\d+\.\d+\)\n)"},
        {oneliner, "--help",
         R"(Usage: oneliner \[OPTION\]\.\.\. CONFIG\nRuns One-Liner Wall for one caller[^]*)"},
        {BulletinBinary(), "--version", R"(bulletin 3\.00 \(doorkit \d+\.\d+\.\d+\)\n)"},
        {BulletinBinary(), "--help",
         R"(Usage: bulletin \[OPTION\]\.\.\. CONFIG\nRuns Sample Door for one caller[^]*)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program + " " + c.option);
        int exit = -1;
        std::string said = Answer(c.program, c.option, exit);
        EXPECT_EQ(exit, 0);
        EXPECT_TRUE(std::regex_match(said, std::regex(c.pattern))) << said;
    }
}

}  // namespace
