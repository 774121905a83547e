// The bulletin door started as a BBS starts it: in the installation's
// directory, with the configuration path as its one word, and the caller's
// line (here a pty) behind COM1.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/support/pty_process.h"

namespace {

TEST(StartE2eTest, CallerGetsTheResetAndTheClearedScreenThenHangsUp) {
    std::string dir = MakeTempDir();
    std::filesystem::copy(ExamplesDir() + "/bulletin", dir, std::filesystem::copy_options::recursive);
    PtyPair line = OpenRawPty();

    SpawnOptions options;
    options.argv = {BulletinBinary(), "door2.cfg"};
    options.env = {"DOOR_COM1=" + line.slaveName};
    options.cwd = dir;
    Child door = Spawn(options);

    std::string received;
    bool cleared = ReadUntil(line.master, received, "\x0c", 10000);
    EXPECT_TRUE(cleared) << "the caller got no form feed; stderr: " << ChildStderr(door);
    EXPECT_EQ(received.substr(0, 5), "\x1b[0m\x0c") << "the caller's first bytes";

    // Hanging up the caller's end drops the carrier; the door ends normally.
    ClosePty(line);
    int code = WaitChild(door, 10000);
    EXPECT_EQ(code, 0) << "stderr: " << ChildStderr(door);
    // It was still the caller's session, waiting on the caller, when the line dropped.
    std::ifstream log(dir + "/error.log", std::ios::binary);
    std::string logText((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    EXPECT_NE(logText.find("User : Delia Morrow\r\nError: no carrier\r\n"), std::string::npos) << logText;

    std::filesystem::remove_all(dir);
}

}  // namespace
