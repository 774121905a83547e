// doorconsole's command line: --help and --version answer on standard output
// and exit 0; a word that is neither a node nor a process id is refused
// before any door is looked for.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "tests/support/files_text.h"
#include "tests/support/pty_process.h"

namespace {

struct Outcome {
    int code = -1;
    std::string out;
    std::string err;
};

// doorconsole with its standard input and output not a terminal, and a
// console directory of its own with no doors in it.
Outcome DoorConsole(const std::vector<std::string>& words) {
    const std::string dir = MakeTempDir();
    const std::string consoleDir = dir + "/consoles";
    mkdir(consoleDir.c_str(), 0700);
    const std::string outPath = dir + "/out";
    int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    SpawnOptions options;
    options.argv = {BuildDir() + "/doorconsole"};
    options.argv.insert(options.argv.end(), words.begin(), words.end());
    options.env = {"DOOR_CONSOLE_DIR=" + consoleDir};
    options.stdoutFd = out;
    Child child = Spawn(options);
    close(out);
    Outcome run;
    run.code = WaitChild(child, 10000);
    run.err = ChildStderr(child);
    run.out = ReadWholeFile(outPath);
    return run;
}

TEST(DoorConsoleOptionsE2eTest, HelpAndVersionGoToStandardOutput) {
    Outcome help = DoorConsole({"--help"});
    EXPECT_EQ(help.code, 0);
    EXPECT_EQ(help.out.rfind("usage: doorconsole", 0), 0u) << help.out;
    EXPECT_NE(help.out.find("--version"), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("doorconsole --wide"), std::string::npos) << help.out;
    EXPECT_EQ(help.err, "");

    Outcome version = DoorConsole({"--version"});
    EXPECT_EQ(version.code, 0);
    EXPECT_TRUE(std::regex_match(version.out, std::regex("doorconsole [0-9]+\\.[0-9]+\\.[0-9]+\n")))
        << version.out;
    EXPECT_EQ(version.err, "");
}

TEST(DoorConsoleOptionsE2eTest, AWordThatIsNoNodeIsRefusedWithExitTwo) {
    struct Case {
        std::string word;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"--verbose", "doorconsole: unknown option --verbose\n"},
        {"-x", "doorconsole: unknown option -x\n"},
        {"abc", "doorconsole: not a node number or process id: abc (doorconsole --help)\n"},
        {"3x", "doorconsole: not a node number or process id: 3x (doorconsole --help)\n"},
        {"2.", "doorconsole: not a node number or process id: 2. (doorconsole --help)\n"},
        {"", "doorconsole: not a node number or process id:  (doorconsole --help)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("word '" + c.word + "'");
        Outcome run = DoorConsole({c.word});
        EXPECT_EQ(run.code, 2);
        EXPECT_EQ(run.err.substr(0, c.message.size()), c.message) << run.err;
        EXPECT_EQ(run.out, "");
    }
}

TEST(DoorConsoleOptionsE2eTest, NodesAsTheStatusRowShowsThemAreLookedFor) {
    // Past the check, attaching needs a terminal, which these runs lack.
    for (const std::string word : {"7", "-1", "2.5", "48211"}) {
        SCOPED_TRACE("word '" + word + "'");
        Outcome run = DoorConsole({word});
        EXPECT_EQ(run.code, 1);
        EXPECT_EQ(run.err, "doorconsole: attaching needs a terminal\n");
    }
}

}  // namespace
