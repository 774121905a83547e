// The one-liner wall run as a BBS runs a door: its sample installation in a
// directory of its own, the caller on a pty named by DOOR_COM1. The caller
// pages through the wall, leaves a line with a note, and the line lands in
// the wall file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "tests/support/files_text.h"
#include "tests/support/pty_process.h"

namespace {

constexpr int kStepMs = 10000;

std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

// The door throws away keys typed before a prompt is up; a caller answers
// once the prompt has arrived and the door has had a moment to start waiting.
void Answer(int master, const std::string& keys) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(write(master, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
}

TEST(OnelinerE2eTest, CallerPagesThroughTheWallAndLeavesALine) {
    const std::string binary = BuildDir() + "/examples/oneliner/oneliner";
    struct stat info {};
    ASSERT_EQ(stat(binary.c_str(), &info), 0) << "build the oneliner target first: " << binary;

    const std::string dir = MakeTempDir();
    for (const char* name : {"door.cfg", "caller.drp", "oneliners.txt"})
        std::filesystem::copy_file(ExamplesDir() + "/oneliner/" + name, dir + "/" + name);
    // A caller's name holding a colour sequence that would hide the rest of
    // the wall from the next ANSI caller.
    std::string drop = ReadWholeFile(dir + "/caller.drp");
    const std::string plainName = "JANE CALLER\r\n";
    ASSERT_NE(drop.find(plainName), std::string::npos);
    drop.replace(drop.find(plainName), plainName.size(), "JANE\x1b[8m CALLER\r\n");
    WriteWholeFile(dir + "/caller.drp", drop);
    const std::vector<std::string> wallBefore = SplitLines(ReadWholeFile(dir + "/oneliners.txt"));
    ASSERT_GT(wallBefore.size(), 22u) << "the sample wall must be long enough to page";

    PtyPair pty = OpenRawPty();
    SpawnOptions options;
    options.argv = {binary, "door.cfg"};
    options.env = {"DOOR_COM1=" + pty.slaveName};
    options.cwd = dir;
    Child child = Spawn(options);

    std::string seen;
    ASSERT_TRUE(ReadUntil(pty.master, seen, " to stop --", kStepMs)) << seen << ChildStderr(child);
    std::size_t at = 0;
    for (std::size_t i = 0; i < 22; ++i) {
        at = seen.find(wallBefore[i] + "\r\n", at);
        ASSERT_NE(at, std::string::npos) << "wall line " << i + 1 << " before the first pause";
    }
    EXPECT_EQ(seen.find(wallBefore[22]), std::string::npos) << "line 23 waits for the caller";

    Answer(pty.master, "\r");
    const std::string linePrompt = "Your line (Enter alone leaves none): ";
    ASSERT_TRUE(ReadUntil(pty.master, seen, linePrompt, kStepMs)) << seen;
    for (std::size_t i = 22; i < wallBefore.size(); ++i)
        EXPECT_NE(seen.find(wallBefore[i] + "\r\n"), std::string::npos) << "wall line " << i + 1;

    // A terminal that sends a whole line at once: one burst with its Enter.
    seen.clear();
    Answer(pty.master, "Hello from the pty\r");
    ASSERT_TRUE(ReadUntil(pty.master, seen, "(Y/N)? ", kStepMs)) << seen;
    EXPECT_EQ(seen.find("Hello from the pty\r\n"), 0u) << "the line echoed as typed";

    seen.clear();
    Answer(pty.master, "y");
    ASSERT_TRUE(ReadUntil(pty.master, seen, "ends the note.\r\n  ", kStepMs)) << seen;
    EXPECT_EQ(seen.find("Y"), 0u) << "the answer echoed in capitals";

    Answer(pty.master, "with a note\r");
    ASSERT_TRUE(ReadUntil(pty.master, seen, "with a note\r\n  ", kStepMs)) << seen;
    Answer(pty.master, "\r");  // Enter on the empty second line ends the note
    ASSERT_TRUE(ReadUntil(pty.master, seen, "Your line is on the wall.", kStepMs)) << seen;

    EXPECT_EQ(WaitChild(child, kStepMs), 0) << ChildStderr(child);
    ClosePty(pty);

    std::vector<std::string> wallAfter = SplitLines(ReadWholeFile(dir + "/oneliners.txt"));
    ASSERT_EQ(wallAfter.size(), wallBefore.size() + 2);
    EXPECT_TRUE(std::equal(wallBefore.begin(), wallBefore.end(), wallAfter.begin())) << "the old lines stay";
    EXPECT_EQ(wallAfter[wallBefore.size()], "Jane [8m Caller: Hello from the pty")
        << "a control byte reached the wall";
    EXPECT_EQ(wallAfter[wallBefore.size() + 1], "  with a note");
}

}  // namespace
