// The real door on a multi-user host: run as a user other than the files'
// owner, with the port written in any case, and with the wall clock stepped
// (summer time, NTP) while the caller sits at a prompt.
#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>

#include "tests/reliability/door_run.h"

namespace {

using namespace reliability;

constexpr const char* kNobody = "65534";
constexpr const char* kFakeTimeLibrary = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";

// The door started as the BBS would, but as the user nobody.
Child StartDoorAsNobody(const Installation& site, const PtyPair& caller) {
    chmod(caller.slaveName.c_str(), 0666);
    SpawnOptions options;
    options.argv = {"/usr/bin/setpriv",
                    std::string("--reuid=") + kNobody,
                    std::string("--regid=") + kNobody,
                    "--clear-groups",
                    BulletinBinary(),
                    "door.cfg"};
    options.cwd = site.dir;
    options.env = {"TERM=xterm-256color", "DOOR_COM1=" + caller.slaveName};
    return Spawn(options);
}

TEST(MultiUserTest, FilesTheDoorMayNotReadAreNotUsedQuietly) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to own the files and run the door as nobody";
    struct Case {
        const char* name;
        const char* unreadable;
        const char* note;  // the one line on standard error; "" for none
    };
    const Case cases[] = {
        {"colour bulletin: the plain one is shown", "news.ans", ""},
        {"configuration: a local session", "door.cfg",
         "local session: door.cfg: cannot be read: Permission denied"},
        {"drop file: a local session", "caller.drp",
         "local session: drop file caller.drp named in door.cfg: cannot be read: Permission denied"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Installation site;
        PtyPair caller = OpenRawPty();
        site.Write("door.cfg", Layout1Config("caller.drp", "news.ans", "news.txt", "N", "1"));
        site.Write("caller.drp", Layout1Drop("COM1:", "ANN SMITH", "45"));
        site.Write("news.ans", "\x1b[1;33mCOLOUR LINE\x1b[0m\r\n");
        site.Write("news.txt", "PLAIN LINE\r\n");
        chmod(site.dir.c_str(), 0777);
        for (const auto& entry : std::filesystem::directory_iterator(site.dir))
            chmod(entry.path().c_str(), 0644);
        chmod(site.Path(c.unreadable).c_str(), 0600);  // root's own

        Child door = StartDoorAsNobody(site, caller);
        std::string received;
        if (std::string(c.note).empty()) {
            EXPECT_EQ(WaitChild(door, 10000), 0) << ChildStderr(door);
            ReadUntil(caller.master, received, "PLAIN LINE", 1000);
            EXPECT_NE(received.find("PLAIN LINE"), std::string::npos) << received;
            EXPECT_EQ(received.find("COLOUR LINE"), std::string::npos);
            // The sysop is told why the colour bulletin was passed over.
            EXPECT_EQ(ChildStderr(door),
                      "the colour bulletin \"news.ans\" cannot be used: cannot be read: Permission denied; "
                      "the plain one is shown\n");
        } else {
            // Headless and local: the door waits for the operator's key; the
            // one line says why, and nothing stops the program.
            std::string expected = std::string(c.note) + "\n";
            for (int64_t until = NowMs() + 5000; NowMs() < until && ChildStderr(door) != expected;)
                usleep(2000);
            EXPECT_EQ(ChildStderr(door), expected);
            EXPECT_TRUE(WaitUntilResting(door.pid)) << "the local session never reached its prompt";
            kill(door.pid, SIGTERM);
            EXPECT_EQ(WaitChild(door, 5000), 143);
            EXPECT_EQ(ChildStderr(door), expected);
            EXPECT_EQ(ReadQuiet(caller.master, 50, 200), "") << "the caller's line was used";
        }
        ClosePty(caller);
    }
}

TEST(MultiUserTest, PortNamesInAnyCaseOpenTheLine) {
    for (const char* port : {"com1:", "Com2:"}) {
        SCOPED_TRACE(port);
        Installation site;
        PtyPair caller = OpenRawPty();
        site.Write("door.cfg", Layout1Config("caller.drp", "news.txt", "news.txt", "N", "1"));
        site.Write("caller.drp", Layout1Drop(port, "ANN SMITH", "45"));
        site.Write("news.txt", "PLAIN LINE\r\n");
        std::string variable = std::string("DOOR_COM") + port[3] + "=" + caller.slaveName;
        Child door = StartDoor(BulletinBinary(), site, "door.cfg", "", nullptr, {variable});
        std::string received;
        EXPECT_TRUE(ReadUntil(caller.master, received, "PLAIN LINE\r\n", 5000)) << ChildStderr(door);
        EXPECT_EQ(WaitChild(door, 5000), 0) << ChildStderr(door);
        ClosePty(caller);
    }
}

// Steps of the wall clock through libfaketime, which the door's C library
// takes from the preload while the monotonic clock runs on.
TEST(MultiUserTest, WallClockStepsAtAPromptEndNothing) {
    if (access(kFakeTimeLibrary, R_OK) != 0) GTEST_SKIP() << "libfaketime is not installed";
    PtyDoorRun run;
    const std::string offsetFile = run.site.Path("faketime.rc");
    auto stepTo = [&offsetFile](const std::string& offset) {
        std::ofstream(offsetFile, std::ios::trunc) << offset << "\n";
    };
    stepTo("+0");
    // Three minutes allowed (two shown), one minute without a key, paging on.
    run.site.Write("door.cfg", DosLines({"caller.drp", "1", "1", "4", "38400", "1", "3", "news.txt",
                                         "news.txt", "Y", "0"}));
    run.site.Write("caller.drp", Layout1Drop("COM1:", "ANN SMITH", "45"));
    run.site.Write("news.txt", NumberedBulletin(23));
    run.child =
        StartDoor(BulletinBinary(), run.site, "door.cfg", run.caller.slaveName, nullptr,
                  {std::string("LD_PRELOAD=") + kFakeTimeLibrary, "FAKETIME_TIMESTAMP_FILE=" + offsetFile,
                   "FAKETIME_NO_CACHE=1", "DONT_FAKE_MONOTONIC=1", "FAKETIME_DONT_FAKE_MONOTONIC=1",
                   "ASAN_OPTIONS=verify_asan_link_order=0"});
    ASSERT_TRUE(run.Await("for More")) << run.received << ChildStderr(run.child);
    stepTo("-3600");  // summer time ends: an hour back, past the session's start
    usleep(1500000);  // the door checks the time every second
    run.Send("\r");
    ASSERT_TRUE(run.Await("Press a key")) << run.received;
    stepTo("-3602");  // an NTP correction of two seconds right after the key
    usleep(1500000);
    stepTo("+3598");  // and two hours ahead
    usleep(1500000);
    run.Send("x");
    EXPECT_EQ(WaitChild(run.child, 5000), 0) << ChildStderr(run.child);
    EXPECT_EQ(run.received.find("outta time"), std::string::npos) << "the step ended the session";
    EXPECT_EQ(run.received.find("asleep"), std::string::npos) << "the step ended the session";
    EXPECT_FALSE(run.site.Has("error.log")) << run.site.Read("error.log");
}

}  // namespace

namespace {

// A caller who hangs up at the prompt, with the door started under limits
// by prlimit; returns the door's exit status.
int HangUpUnderLimits(PtyDoorRun& run, const std::vector<std::string>& limits) {
    SpawnOptions options;
    options.argv = {"/usr/bin/prlimit"};
    for (const std::string& limit : limits) options.argv.push_back(limit);
    options.argv.push_back(BulletinBinary());
    options.argv.push_back("door.cfg");
    options.cwd = run.site.dir;
    options.env = {"TERM=xterm-256color", "DOOR_COM1=" + run.caller.slaveName};
    run.child = Spawn(options);
    EXPECT_TRUE(run.Await("Press a key")) << run.received << ChildStderr(run.child);
    EXPECT_TRUE(WaitUntilResting(run.child.pid));
    run.HangUp();
    return WaitChild(run.child, 10000);
}

// Under a file-size limit just above the log's size, the record that does
// not fit is taken back whole and the run ends as with any unwritable log.
TEST(MultiUserTest, AFileSizeLimitLeavesNoFragmentInTheLog) {
    if (access("/usr/bin/prlimit", X_OK) != 0) GTEST_SKIP() << "prlimit is not installed";
    PtyDoorRun run;
    const std::string old =
        "06-14-2026, 23:59:59 ******************************\r\nUser : Old\r\nError: x\r\n";
    run.site.Write("error.log", old);
    run.site.Write("door.cfg", Layout1Config("caller.drp", "news.txt", "news.txt", "N", "0"));
    run.site.Write("caller.drp", Layout1Drop("COM1:", "ANN SMITH", "45"));
    run.site.Write("news.txt", "PLAIN LINE\r\n");
    EXPECT_EQ(HangUpUnderLimits(run, {"--fsize=" + std::to_string(old.size() + 30)}), 0)
        << ChildStderr(run.child);
    EXPECT_EQ(run.site.Read("error.log"), old) << "a fragment of the record stayed";
    EXPECT_NE(ChildStderr(run.child).find("cannot write the record to error.log: File too large"),
              std::string::npos)
        << ChildStderr(run.child);
}

// A configuration line of a gigabyte (the colour bulletin's path) under a
// 200 MB address-space limit: the door keeps 64 KB of it, reads past the
// rest and goes on.
TEST(MultiUserTest, AGigabyteConfigurationLineUnderAMemoryLimit) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer cannot run under an address-space limit";
#endif
    if (access("/usr/bin/prlimit", X_OK) != 0) GTEST_SKIP() << "prlimit is not installed";
    PtyDoorRun run;
    const std::string head = DosLines({"caller.drp", "1", "1", "4", "38400", "5", "60"});
    const std::string tail = "\r\nnews.txt\r\nN\r\n0\r\n";
    {
        int fd = open(run.site.Path("door.cfg").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, head.data(), head.size()), static_cast<ssize_t>(head.size()));
        // A gigabyte of zero bytes, made at once as a sparse file.
        const off_t end = static_cast<off_t>(head.size()) + (1LL << 30);
        ASSERT_EQ(pwrite(fd, tail.data(), tail.size(), end), static_cast<ssize_t>(tail.size()));
        close(fd);
    }
    run.site.Write("caller.drp", Layout1Drop("COM1:", "ANN SMITH", "45"));
    run.site.Write("news.txt", "PLAIN LINE\r\n");
    int status = HangUpUnderLimits(run, {"--as=" + std::to_string(200 << 20)});
    std::filesystem::remove(run.site.Path("door.cfg"));
    EXPECT_EQ(status, 0) << ChildStderr(run.child);
    EXPECT_NE(run.received.find("PLAIN LINE"), std::string::npos) << "the lines after it were not read";
}

}  // namespace

namespace {

// Runs a plant as nobody in the installation's folder.
bool PlantAsNobody(const Installation& site, const std::string& command) {
    SpawnOptions options;
    options.argv = {"/usr/bin/setpriv",
                    std::string("--reuid=") + kNobody,
                    std::string("--regid=") + kNobody,
                    "--clear-groups",
                    "/bin/sh",
                    "-c",
                    command};
    options.cwd = site.dir;
    Child planter = Spawn(options);
    return WaitChild(planter, 5000) == 0;
}

// The real door as root in a folder every user may write; files planted by
// nobody in its way. The planted file's target is never touched, the run
// ends as it does with an unwritable log, and nothing waits for ever.
TEST(MultiUserTest, PlantedFilesAreRefusedByTheRealDoor) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root: the door runs as root, the planter as nobody";
    const std::string secret = std::string(100, 's') + "\x1a" + "root only\r\n";
    struct Case {
        const char* name;
        const char* plant;  // shell command run as nobody
    };
    const Case cases[] = {
        {"a link to a root-only file", "ln -s secret error.log"},
        {"a dangling link", "ln -s made error.log"},
        {"a FIFO nobody reads", "mkfifo error.log"},
        {"a directory", "mkdir error.log"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PtyDoorRun run;
        chmod(run.site.dir.c_str(), 0777);
        run.site.Write("secret", secret);
        chmod(run.site.Path("secret").c_str(), 0600);
        run.site.Write("door.cfg", Layout1Config("caller.drp", "news.txt", "news.txt", "N", "0"));
        run.site.Write("caller.drp", Layout1Drop("COM1:", "ANN SMITH", "45"));
        run.site.Write("news.txt", "PLAIN LINE\r\n");
        ASSERT_TRUE(PlantAsNobody(run.site, c.plant));
        run.Start(BulletinBinary(), "door.cfg");
        ASSERT_TRUE(run.Await("Press a key")) << run.received << ChildStderr(run.child);
        run.Send("");
        run.HangUp();
        int64_t hungUp = NowMs();
        EXPECT_EQ(WaitChild(run.child, 10000), 0) << ChildStderr(run.child);
        EXPECT_LT(NowMs() - hungUp, 2000) << "the door waited on the log";
        // The operator's warning, as the screen's drain gets to it.
        bool warned = false;
        for (int64_t until = NowMs() + 3000; !warned && NowMs() < until; usleep(5000))
            warned = run.screen.Output().find("cannot write the record to error.log") != std::string::npos;
        EXPECT_TRUE(warned) << "no warning for the operator";
        EXPECT_EQ(run.site.Read("secret"), secret) << "the target was touched";
        EXPECT_FALSE(run.site.Has("made")) << "a dangling link's target was created";
    }

    // A drop file planted as a link, written back by a door that does so.
    Installation site;
    chmod(site.dir.c_str(), 0777);
    std::vector<std::string> lines;
    for (int i = 1; i <= 12; ++i) lines.push_back("root line " + std::to_string(i));
    const std::string target = DosLines(lines);
    site.Write("secret", target);
    chmod(site.Path("secret").c_str(), 0600);
    ASSERT_TRUE(PlantAsNobody(site, "ln -s secret caller.drp"));
    SpawnOptions options;
    options.argv = {ProbeBinary("writeback_probe"), "caller.drp", "2", "1"};
    options.cwd = site.dir;
    Child probe = Spawn(options);
    EXPECT_EQ(WaitChild(probe, 5000), 1) << ChildStderr(probe);
    EXPECT_NE(ChildStderr(probe).find("cannot open caller.drp: it is a link another user made"),
              std::string::npos)
        << ChildStderr(probe);
    EXPECT_EQ(site.Read("secret"), target) << "the link's target was written";
}

}  // namespace
