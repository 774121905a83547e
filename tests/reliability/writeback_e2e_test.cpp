// Writing the drop file back loses nothing: a write-back ended at any moment
// leaves the host's old file or the new one, whole, never a part of either
// (after a SIGKILL the old text may wait beside it for the next open), and
// the file keeps its permissions. The host system reads that file after the
// door, so it must also stay the file the host knows.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <random>
#include <set>

#include "tests/reliability/door_run.h"

namespace {

using namespace reliability;

struct Layout {
    int number;
    int lines;
    int nameLine;  // the line the probe changes
};
constexpr Layout kLayouts[] = {{1, 52, 10}, {2, 12, 7}, {3, 32, 3}};

// A drop file of long lines, so a write-back takes long enough to be cut.
std::vector<std::string> LongLines(const Layout& layout) {
    std::vector<std::string> lines;
    for (int i = 1; i <= layout.lines; ++i)
        lines.push_back("line " + std::to_string(i) + " " +
                        std::string(8000, static_cast<char>('a' + i % 26)));
    lines[1] = "38400";
    return lines;
}

std::set<std::string> DirEntries(const std::string& dir) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) names.insert(entry.path().filename());
    return names;
}

Child StartProbe(const Installation& site, const std::string& path, int layout, long count = 100000) {
    SpawnOptions options;
    options.argv = {ProbeBinary("writeback_probe"), path, std::to_string(layout), std::to_string(count)};
    options.cwd = site.dir;
    return Spawn(options);
}

bool AwaitReady(Child& child) {
    for (int64_t until = NowMs() + 5000; NowMs() < until;) {
        if (ChildStderr(child).find("ready") != std::string::npos) return true;
        usleep(200);
    }
    return false;
}

// Kills the probe at random moments of its write-backs, `rounds` times, and
// checks what it leaves each time.
void InterruptWriteBacks(const Layout& layout, int sig, int rounds, const std::string& pathGiven) {
    SCOPED_TRACE("layout " + std::to_string(layout.number) + ", " + strsignal(sig) + ", path " + pathGiven);
    Installation site;
    std::vector<std::string> lines = LongLines(layout);
    const std::string before = DosLines(lines);
    lines[layout.nameLine - 1] = "WRITTEN BACK";
    const std::string after = DosLines(lines);
    site.Write("caller.drp", before);
    ASSERT_EQ(chmod(site.Path("caller.drp").c_str(), 0640), 0);
    const std::set<std::string> expectedEntries = DirEntries(site.dir);
    struct stat first {};
    ASSERT_EQ(stat(site.Path("caller.drp").c_str(), &first), 0);
    const ino_t inode = first.st_ino;

    std::mt19937 random(20260615u + static_cast<unsigned>(layout.number) * 31u + static_cast<unsigned>(sig));
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        site.Write("caller.drp", before);  // the probe alternates from the old text
        Child probe = StartProbe(site, pathGiven, layout.number);
        ASSERT_TRUE(AwaitReady(probe)) << ChildStderr(probe);
        usleep(std::uniform_int_distribution<int>(0, 15000)(random));
        kill(probe.pid, sig);
        int code = WaitChild(probe, 5000);
        if (sig == SIGKILL)
            EXPECT_EQ(code, 128 + SIGKILL);
        else
            EXPECT_EQ(code, 128 + sig) << ChildStderr(probe);

        std::string now = site.Read("caller.drp");
        const bool kept = site.Has(".caller.drp.keep");
        // Only what no program can hold off may cut a write-back short; the
        // old text is then beside the file, and the next open puts it back.
        EXPECT_TRUE(now == before || now == after || (sig == SIGKILL && kept))
            << "the drop file is neither the old nor the new one: " << now.size() << " bytes";
        if (kept) {
            EXPECT_EQ(sig, SIGKILL) << "a copy of the old text was left behind";
            // Every other time the host writes the next caller's file first:
            // the old text must never come back over that.
            const bool hostRewrote = round % 2 == 1;
            const std::string host = DosLines(std::vector<std::string>(layout.lines, "NEXT CALLER"));
            if (hostRewrote) site.Write("caller.drp", host);
            Child reader = StartProbe(site, pathGiven, layout.number, 0);
            EXPECT_EQ(WaitChild(reader, 5000), 0) << ChildStderr(reader);
            std::string read = site.Read("caller.drp");
            if (hostRewrote)
                EXPECT_TRUE(read == host) << "the host's new file was overwritten";
            else  // the probe alternates the two texts: either may have been the old one
                EXPECT_TRUE(read == before || read == after) << read.size() << " bytes";
            EXPECT_FALSE(site.Has(".caller.drp.keep")) << "the copy of the old text stayed";
        }
        struct stat st {};
        ASSERT_EQ(stat(site.Path("caller.drp").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u) << "the drop file lost its permissions";
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_ino, inode) << "the drop file was replaced, not written back in place";
        for (const std::string& name : DirEntries(site.dir)) {
            if (expectedEntries.count(name)) continue;
            ADD_FAILURE() << "left behind: " << name;
            std::filesystem::remove(site.Path(name));
        }
    }
}

TEST(WriteBackTest, KilledAtAnyMomentLeavesTheOldOrTheNewFile) {
    for (const Layout& layout : kLayouts)
        InterruptWriteBacks(layout, SIGKILL, layout.number == 1 ? 30 : 10, "caller.drp");
}

TEST(WriteBackTest, EndedByTheHostLeavesNothingBeside) {
    InterruptWriteBacks(kLayouts[0], SIGTERM, 15, "caller.drp");
    InterruptWriteBacks(kLayouts[0], SIGHUP, 5, "caller.drp");  // no caller's line: ends like SIGTERM
}

// A signal is taken when the program returns from the kernel, and the most
// dangerous return is the one that has just created the copy of the old text
// beside the file: the door is stopped at random moments until it is caught
// with a new, still empty copy, and ended there. Nothing may be left behind.
TEST(WriteBackTest, EndedJustAfterTheKeepIsCreated) {
    const Layout& layout = kLayouts[1];
    Installation site;
    std::vector<std::string> lines;
    for (int i = 1; i <= layout.lines; ++i) lines.push_back("line " + std::to_string(i));
    const std::string before = DosLines(lines);
    lines[layout.nameLine - 1] = "WRITTEN BACK";
    const std::string after = DosLines(lines);
    std::mt19937 random(7u);
    int caught = 0;
    const int64_t until = NowMs() + 15000;  // a busy machine catches it less often
    for (int round = 0; round < 200 && caught < 12 && NowMs() < until; ++round) {
        site.Write("caller.drp", before);
        const std::set<std::string> expectedEntries = DirEntries(site.dir);
        Child probe = StartProbe(site, "caller.drp", layout.number);
        ASSERT_TRUE(AwaitReady(probe)) << ChildStderr(probe);
        bool atCreation = false;
        for (int sample = 0; sample < 500 && !atCreation; ++sample) {
            kill(probe.pid, SIGSTOP);
            int status = 0;
            ASSERT_EQ(waitpid(probe.pid, &status, WUNTRACED), probe.pid);
            for (const std::string& name : DirEntries(site.dir))
                if (!expectedEntries.count(name) && std::filesystem::file_size(site.Path(name)) == 0)
                    atCreation = true;
            if (atCreation) kill(probe.pid, SIGTERM);
            kill(probe.pid, SIGCONT);
            if (!atCreation) usleep(std::uniform_int_distribution<int>(0, 300)(random));
        }
        if (!atCreation) kill(probe.pid, SIGTERM);
        EXPECT_EQ(WaitChild(probe, 5000), 128 + SIGTERM);
        if (!atCreation) continue;
        SCOPED_TRACE("caught at creation, round " + std::to_string(round));
        ++caught;
        std::string now = site.Read("caller.drp");
        EXPECT_TRUE(now == before || now == after);
        for (const std::string& name : DirEntries(site.dir)) {
            if (expectedEntries.count(name)) continue;
            ADD_FAILURE() << "left behind: " << name;
            std::filesystem::remove(site.Path(name));
        }
    }
    EXPECT_GE(caught, 1) << "the door was never caught creating the copy of the old text";
}

// The operator or the host stops the door for a while (SIGTSTP) and lets it
// go on (SIGCONT) in the middle of a write-back: the write-back must go on
// too, and finish as if nothing had happened.
TEST(WriteBackTest, StoppedAndContinuedLosesNothing) {
    const Layout& layout = kLayouts[0];
    Installation site;
    const std::string before = DosLines(LongLines(layout));
    std::mt19937 random(11u);
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        site.Write("caller.drp", before);
        const std::set<std::string> expectedEntries = DirEntries(site.dir);
        Child probe =
            StartProbe(site, "caller.drp", layout.number, 60);  // an even count ends on the old text
        ASSERT_TRUE(AwaitReady(probe)) << ChildStderr(probe);
        usleep(std::uniform_int_distribution<int>(0, 10000)(random));
        kill(probe.pid, SIGTSTP);
        int status = 0;
        for (int64_t until = NowMs() + 5000; NowMs() < until;) {
            if (waitpid(probe.pid, &status, WUNTRACED | WNOHANG) == probe.pid) break;
            usleep(1000);
        }
        EXPECT_TRUE(WIFSTOPPED(status)) << "the probe did not stop";
        kill(probe.pid, SIGCONT);
        EXPECT_EQ(WaitChild(probe, 20000), 0) << ChildStderr(probe);
        EXPECT_TRUE(site.Read("caller.drp") == before) << "the drop file is not the one last written";
        EXPECT_EQ(DirEntries(site.dir), expectedEntries);
    }
}

// A DOS configuration names the drop file in capitals; the write-back must
// replace the file that was read, not create a second one beside it.
TEST(WriteBackTest, DosCasedPathReplacesTheFileThatWasRead) {
    InterruptWriteBacks(kLayouts[1], SIGKILL, 5, "CALLER.DRP");
    Installation site;
    Layout layout = kLayouts[1];
    std::vector<std::string> lines = LongLines(layout);
    site.Write("caller.drp", DosLines(lines));
    Child probe = StartProbe(site, "CALLER.DRP", layout.number, 1);
    ASSERT_EQ(WaitChild(probe, 5000), 0) << ChildStderr(probe);
    lines[layout.nameLine - 1] = "WRITTEN BACK";
    EXPECT_EQ(site.Read("caller.drp"), DosLines(lines));
    EXPECT_EQ(DirEntries(site.dir).count("CALLER.DRP"), 0u) << "a second drop file was created";
}

// Hosts often keep each node's drop file in a node directory and link it
// into the door's directory. Writing back must update the host's file, which
// the link points to, and leave the link in place.
TEST(WriteBackTest, ThroughALinkUpdatesTheHostsFile) {
    Installation site;
    Layout layout = kLayouts[0];
    std::vector<std::string> lines = LongLines(layout);
    std::filesystem::create_directory(site.Path("node1"));
    site.Write("node1/caller.drp", DosLines(lines));
    std::filesystem::create_symlink("node1/caller.drp", site.Path("caller.drp"));
    Child probe = StartProbe(site, "caller.drp", layout.number, 1);
    ASSERT_EQ(WaitChild(probe, 5000), 0) << ChildStderr(probe);
    lines[layout.nameLine - 1] = "WRITTEN BACK";
    EXPECT_EQ(site.Read("node1/caller.drp"), DosLines(lines)) << "the host's drop file was not updated";
    EXPECT_TRUE(std::filesystem::is_symlink(site.Path("caller.drp"))) << "the link was replaced by a file";
}

}  // namespace
