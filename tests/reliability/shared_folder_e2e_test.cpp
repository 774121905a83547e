// The real door in a folder it shares with other local users: the door runs
// as a user of its own, another user of the folder's group plants files
// beside the door's, and a third user may share the door user's group. What
// they plant must never make the door write another of the door user's
// files, put a text of theirs into the drop file, or hold the door up; a
// system that has run out of descriptors stops the door, naming why.
#include <grp.h>
#include <pwd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>

#include "tests/reliability/door_run.h"

namespace {

using namespace reliability;

// A local account made for the test and removed after it.
struct LocalAccount {
    std::string name;
    uid_t uid = 0;
    gid_t gid = 0;

    // useradd with the options; the account's name is made unique.
    LocalAccount(const std::string& prefix, const std::string& options) {
        name = prefix + std::to_string(getpid());
        std::string command = "useradd -M -s /usr/sbin/nologin " + options + " " + name + " >/dev/null 2>&1";
        // Another test adding an account holds the account files' lock a moment.
        for (int attempt = 0; attempt < 50 && std::system(command.c_str()) != 0; ++attempt) usleep(100000);
        struct passwd* entry = getpwnam(name.c_str());
        if (entry == nullptr) throw std::runtime_error("useradd " + name + " failed");
        uid = entry->pw_uid;
        gid = entry->pw_gid;
    }
    ~LocalAccount() {
        std::string command = "userdel " + name + " >/dev/null 2>&1";
        for (int attempt = 0; attempt < 50 && std::system(command.c_str()) != 0; ++attempt) usleep(100000);
    }
    LocalAccount(const LocalAccount&) = delete;
    LocalAccount& operator=(const LocalAccount&) = delete;
};

// A group made for the test and removed after it.
struct LocalGroup {
    std::string name;
    gid_t gid = 0;
    explicit LocalGroup(const std::string& prefix) {
        name = prefix + std::to_string(getpid());
        std::string command = "groupadd " + name + " >/dev/null 2>&1";
        for (int attempt = 0; attempt < 50 && std::system(command.c_str()) != 0; ++attempt) usleep(100000);
        struct group* entry = getgrnam(name.c_str());
        if (entry == nullptr) throw std::runtime_error("groupadd " + name + " failed");
        gid = entry->gr_gid;
    }
    ~LocalGroup() {
        std::string command = "groupdel " + name + " >/dev/null 2>&1";
        for (int attempt = 0; attempt < 50 && std::system(command.c_str()) != 0; ++attempt) usleep(100000);
    }
    LocalGroup(const LocalGroup&) = delete;
    LocalGroup& operator=(const LocalGroup&) = delete;
};

// Runs the call as the account, with its groups; true when it succeeded.
bool AsAccount(const LocalAccount& account, const std::function<bool()>& call) {
    pid_t pid = fork();
    if (pid == 0) {
        if (initgroups(account.name.c_str(), account.gid) != 0 || setgid(account.gid) != 0 ||
            setuid(account.uid) != 0)
            _exit(3);
        _exit(call() ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A program started as the account, with its groups.
SpawnOptions AsAccountOptions(const LocalAccount& account, std::vector<std::string> argv) {
    SpawnOptions options;
    options.argv = {"/usr/bin/setpriv", "--reuid=" + std::to_string(account.uid),
                    "--regid=" + std::to_string(account.gid), "--init-groups"};
    for (std::string& word : argv) options.argv.push_back(std::move(word));
    return options;
}

void Own(const std::string& path, const LocalAccount& owner, gid_t group, mode_t mode) {
    ASSERT_EQ(lchown(path.c_str(), owner.uid, group), 0) << path;
    ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
}

class SharedFolderTest : public ::testing::Test {
   protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "needs root to make the local accounts";
        if (access("/usr/sbin/useradd", X_OK) != 0) GTEST_SKIP() << "useradd not installed";
    }
};

// Another user who may write the folder links a file the door writes (the
// error log, the drop file at write-back) to one of the door user's private
// files. The link is followed only where no one but the door's user and the
// folder's owner can write the folder: the folder's group counts as others
// unless it is the door user's own group, with no one else in it.
TEST_F(SharedFolderTest, LinksPlantedInTheFolderAreFollowedOnlyWhereNoOtherCanWrite) {
    LocalGroup nodes("sfg");
    LocalAccount door("sfd", "-U -G " + nodes.name);
    LocalAccount member("sfm", "-U -G " + nodes.name);
    struct Case {
        const char* name;
        bool sharedGroup;   // the folder's group is the shared one, else the door user's own
        mode_t folderMode;  // the folder belongs to the door's user
        bool thirdInGroup;  // a third user has the door user's group as their own
        bool dropFile;      // the link is the drop file at write-back, else error.log
        bool followed;
    };
    const Case cases[] = {
        {"error.log, group-writable shared folder", true, 0770, false, false, false},
        {"error.log, setgid shared folder", true, 02770, false, false, false},
        {"drop file at write-back, group-writable shared folder", true, 0770, false, true, false},
        {"error.log, the door user's own group", false, 0770, false, false, true},
        {"drop file, the door user's own group", false, 02770, false, true, true},
        {"error.log, the door user's group shared by a third user", false, 0770, true, false, false},
        {"error.log, folder only the group may read", true, 0750, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<LocalAccount> third;
        if (c.thirdInGroup) third = std::make_unique<LocalAccount>("sft", "-N -g " + door.name);
        Installation site;
        const std::string secret = std::string(200, 's') + "\x1a" + "tail\r\n";  // a byte 26 near its end
        site.Write("door.cfg", Layout1Config("caller.drp", "news.txt", "news.txt", "N", "0"));
        site.Write("news.txt", NumberedBulletin(3));
        site.Write("caller.drp", Layout1Drop("COM1:", "ANN SMITH", "45"));
        // The door user's private file, and a second one holding a drop
        // file's text, as a copy kept for the next call would.
        site.Write("private.txt", secret);
        const std::string keptDrop = Layout1Drop("COM1:", "KEPT COPY", "45");
        site.Write("kept.drp", keptDrop);
        for (const auto& entry : std::filesystem::directory_iterator(site.dir))
            Own(entry.path(), door, door.gid, 0600);
        Own(site.Path("door.cfg"), door, door.gid, 0644);
        Own(site.Path("news.txt"), door, door.gid, 0644);
        Own(site.dir, door, c.sharedGroup ? nodes.gid : door.gid, c.folderMode);

        const std::string linkName = c.dropFile ? "caller.drp" : "error.log";
        const std::string target = c.dropFile ? "kept.drp" : "private.txt";
        if (c.dropFile) std::filesystem::remove(site.Path("caller.drp"));
        if (c.sharedGroup && (c.folderMode & S_IWGRP)) {
            ASSERT_TRUE(
                AsAccount(member, [&] { return symlink(target.c_str(), site.Path(linkName).c_str()) == 0; }));
        } else {
            // Only the door's user and root may write the folder: root plants.
            ASSERT_EQ(symlink(target.c_str(), site.Path(linkName).c_str()), 0);
        }

        PtyPair caller = OpenRawPty();
        chmod(caller.slaveName.c_str(), 0666);
        SpawnOptions options =
            c.dropFile
                ? AsAccountOptions(door, {ForAnyUser(ProbeBinary("writeback_probe")), "caller.drp", "1", "1"})
                : AsAccountOptions(door, {BulletinBinary(), "door.cfg"});
        options.cwd = site.dir;
        options.env = {"TERM=xterm-256color", "DOOR_COM1=" + caller.slaveName};
        Child child = Spawn(options);
        if (c.dropFile) {
            int code = WaitChild(child, 10000);
            std::string said = ChildStderr(child);
            if (c.followed) {
                EXPECT_EQ(code, 0) << said;
                EXPECT_NE(site.Read("kept.drp").find("WRITTEN BACK"), std::string::npos);
            } else {
                EXPECT_EQ(code, 1) << said;
                EXPECT_NE(said.find("cannot open caller.drp: it is a link another user made"),
                          std::string::npos)
                    << said;
                EXPECT_EQ(site.Read("kept.drp"), keptDrop) << "the door wrote through the planted link";
            }
        } else {
            // The caller sees the bulletin, then drops the line at the prompt:
            // the door logs "no carrier" and ends.
            std::string received;
            ASSERT_TRUE(ReadUntil(caller.master, received, "Press a key", 5000)) << ChildStderr(child);
            EXPECT_NE(received.find("Line 0003"), std::string::npos);
            EXPECT_TRUE(WaitUntilResting(child.pid));
            close(caller.master);
            caller.master = -1;
            int code = WaitChild(child, 10000);
            std::string said = ChildStderr(child);
            EXPECT_EQ(code, 0) << said;
            if (c.followed) {
                // The log the link leads to is continued over its end mark.
                std::string log = site.Read("private.txt");
                EXPECT_EQ(log.substr(0, 200), secret.substr(0, 200));
                EXPECT_EQ(LogErrors(log.size() > 200 ? log.substr(200) : ""),
                          std::vector<std::string>{"no carrier"});
            } else {
                EXPECT_EQ(site.Read("private.txt"), secret) << "the door wrote through the planted link";
                EXPECT_NE(said.find("cannot write the record to error.log: it is a link another user made"),
                          std::string::npos)
                    << said;
            }
        }
        ClosePty(caller);
    }
}

// Another user puts a keep of their own making beside the drop file, as an
// interrupted write-back would have left it: a file of theirs, or one of the
// door user's files that they may write, linked into place with the
// original removed (owner and link count then look right). A door that only
// reads the drop file must leave it as the host wrote it.
TEST_F(SharedFolderTest, AKeepAnotherUserPutBesideTheDropFileIsNeverPutBack) {
    LocalGroup nodes("sfg");
    LocalAccount door("sfd", "-U -G " + nodes.name);
    LocalAccount member("sfm", "-U -G " + nodes.name);
    for (bool doorUsersFile : {false, true}) {
        SCOPED_TRACE(doorUsersFile ? "the door user's file, linked into place" : "the other user's own file");
        Installation site;
        const std::string host = Layout1Drop("COM1:", "ANN SMITH", "45");
        site.Write("caller.drp", host);
        Own(site.Path("caller.drp"), door, nodes.gid, 0640);  // the host's file, read by the nodes' group
        Own(site.dir, door, nodes.gid, 02770);
        if (doorUsersFile) {
            site.Write("notes.txt", "");
            Own(site.Path("notes.txt"), door, door.gid, 0666);
        }
        // What an interrupted write-back from the other user's text to the
        // file's present one would leave beside it.
        ASSERT_TRUE(AsAccount(member, [&] {
            struct stat st {};
            if (stat(site.Path("caller.drp").c_str(), &st) != 0) return false;
            const std::string now = ReadWholeFile(site.Path("caller.drp"));
            const std::string before = Layout1Drop("COM1:", "MALLORY", "999");
            const std::string after = now + "more";
            std::string keep = "DOORKEEP";
            for (uint64_t number :
                 {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
                  static_cast<uint64_t>(before.size()), static_cast<uint64_t>(after.size())})
                keep.append(reinterpret_cast<const char*>(&number), sizeof number);
            keep += before + after;
            const std::string keepPath = site.Path(".caller.drp.keep");
            if (!doorUsersFile) {
                WriteWholeFile(keepPath, keep);
                return true;
            }
            WriteWholeFile(site.Path("notes.txt"), keep);
            return link(site.Path("notes.txt").c_str(), keepPath.c_str()) == 0 &&
                   unlink(site.Path("notes.txt").c_str()) == 0;
        }));
        struct stat keepStat {};
        ASSERT_EQ(stat(site.Path(".caller.drp.keep").c_str(), &keepStat), 0);
        EXPECT_EQ(keepStat.st_uid, doorUsersFile ? door.uid : member.uid);
        EXPECT_EQ(keepStat.st_nlink, 1u);

        SpawnOptions options =
            AsAccountOptions(door, {ForAnyUser(ProbeBinary("writeback_probe")), "caller.drp", "1", "0"});
        options.cwd = site.dir;
        Child reader = Spawn(options);
        EXPECT_EQ(WaitChild(reader, 10000), 0) << ChildStderr(reader);
        EXPECT_EQ(site.Read("caller.drp"), host) << "the other user's text was put into the drop file";
    }
}

// A write-back whose old and new texts together are larger than the next
// open reads back as a keep gets no keep at all (it would be thrown away
// unread); a small one still gets its keep while it is written.
TEST(SharedFolderWriteBackTest, NoKeepIsMadeThatCouldNotBeReadBack) {
    struct Case {
        const char* name;
        size_t lineBytes;  // 52 lines of this many bytes
        bool kept;
    };
    const Case cases[] = {{"a drop file of 400 KB", 8000, true}, {"a drop file of 67 MB", 1300000, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Installation site;
        std::vector<std::string> lines;
        for (int i = 1; i <= 52; ++i)
            lines.push_back(std::string(c.lineBytes, static_cast<char>('a' + i % 26)));
        lines[1] = "38400";
        site.Write("caller.drp", DosLines(lines));
        int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        ASSERT_GE(watch, 0);
        ASSERT_GE(inotify_add_watch(watch, site.dir.c_str(), IN_CREATE), 0);

        SpawnOptions options;
        options.argv = {ProbeBinary("writeback_probe"), "caller.drp", "1", "1"};
        options.cwd = site.dir;
        Child probe = Spawn(options);
        EXPECT_EQ(WaitChild(probe, 60000), 0) << ChildStderr(probe);

        std::vector<std::string> created;
        alignas(inotify_event) char events[64 * 1024];
        for (ssize_t n; (n = read(watch, events, sizeof events)) > 0;)
            for (char* at = events; at < events + n;) {
                auto* event = reinterpret_cast<inotify_event*>(at);
                if (event->len > 0) created.push_back(event->name);
                at += sizeof(inotify_event) + event->len;
            }
        close(watch);
        bool keepMade = std::find(created.begin(), created.end(), ".caller.drp.keep") != created.end();
        EXPECT_EQ(keepMade, c.kept);
        EXPECT_NE(site.Read("caller.drp").find("WRITTEN BACK"), std::string::npos)
            << "the file was not written";
        EXPECT_FALSE(site.Has(".caller.drp.keep"));
    }
}

// Until the door rests at a prompt (true) or ends (false, with its exit
// status), for at most five seconds; false and -1 when it does neither.
bool RestsOrEnds(Child& child, int& status) {
    status = -1;
    for (int64_t until = NowMs() + 5000; NowMs() < until;) {
        int raw = 0;
        if (waitpid(child.pid, &raw, WNOHANG) == child.pid) {
            child.pid = -1;
            status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
            return false;
        }
        if (WaitUntilResting(child.pid, 10)) return true;
    }
    return false;
}

// The drop file is swapped between a regular file and a FIFO over and over
// while doors start: each door opens what it finds without waiting and runs
// a caller's session or a local one, or, when the file turned into a FIFO
// between the check and the read, stops saying so. None is held up in an
// open for a writer that never comes.
TEST(SharedFolderFifoTest, ADropFileSwappedForAFifoNeverHoldsADoorUp) {
    Installation site;
    site.Write("door.cfg", Layout1Config("caller.drp", "news.txt", "news.txt", "N", "0"));
    site.Write("news.txt", NumberedBulletin(3));
    const std::string drop = Layout1Drop("COM1:", "ANN SMITH", "45");
    site.Write("caller.drp", drop);
    std::atomic<bool> stop{false};
    std::thread swapper([&] {
        const std::string regular = site.Path("regular.tmp"), fifo = site.Path("fifo.tmp");
        while (!stop) {
            // Each state lasts a moment, so that doors starting at any
            // speed (a sanitizer build is slow) meet both.
            WriteWholeFile(regular, drop);
            rename(regular.c_str(), site.Path("caller.drp").c_str());
            std::this_thread::sleep_for(std::chrono::microseconds(300));
            mkfifo(fifo.c_str(), 0666);
            rename(fifo.c_str(), site.Path("caller.drp").c_str());
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
    });
    // Batches go on, to a bound, until both kinds of start have been seen.
    constexpr int kBatches = 10, kMostBatches = 40, kDoors = 10;
    int held = 0, sessions = 0, locals = 0;
    for (int batch = 0; batch < kMostBatches && (batch < kBatches || sessions == 0 || locals == 0); ++batch) {
        std::vector<PtyPair> callers;
        std::vector<Child> doors;
        for (int i = 0; i < kDoors; ++i) {
            callers.push_back(OpenRawPty());
            doors.push_back(StartDoor(BulletinBinary(), site, "door.cfg", callers.back().slaveName, nullptr));
        }
        for (int i = 0; i < kDoors; ++i) {
            int status = -1;
            if (RestsOrEnds(doors[i], status)) {
                kill(doors[i].pid, SIGTERM);
                EXPECT_EQ(WaitChild(doors[i], 5000), 128 + SIGTERM);
                std::string said = ChildStderr(doors[i]);
                if (said.find("local session") != std::string::npos) ++locals;
                if (ReadQuiet(callers[i].master, 20, 200).find("Line 0003") != std::string::npos) ++sessions;
            } else if (status >= 0) {
                std::string said = ChildStderr(doors[i]);
                EXPECT_EQ(status, 1) << said;
                EXPECT_NE(said.find("caller.drp: it is not a regular file"), std::string::npos) << said;
            } else {
                ++held;
                ADD_FAILURE() << "a door neither rested nor ended: "
                              << ReadWholeFile("/proc/" + std::to_string(doors[i].pid) + "/syscall");
                WaitChild(doors[i], 100);
            }
            ClosePty(callers[i]);
        }
    }
    stop = true;
    swapper.join();
    EXPECT_EQ(held, 0);
    // Both kinds of start happened: the swap was seen as a file and as a FIFO.
    EXPECT_GT(sessions, 0);
    EXPECT_GT(locals, 0);
}

// Started with too few descriptors left for its files (ulimit -n), the door
// stops with a message naming the shortage: it does not take its
// configuration or drop file for missing and leave the caller in silence at
// a local session.
TEST(SharedFolderLimitTest, NoDescriptorLeftIsAnErrorStopNotAMissingFile) {
    for (int limit : {4, 5, 6}) {
        SCOPED_TRACE("ulimit -n " + std::to_string(limit));
        Installation site;
        site.Write("door.cfg", Layout1Config("caller.drp", "news.txt", "news.txt", "N", "0"));
        site.Write("news.txt", NumberedBulletin(3));
        site.Write("caller.drp", Layout1Drop("COM1:", "ANN SMITH", "45"));
        PtyPair caller = OpenRawPty();
        SpawnOptions options;
        options.argv = {"/bin/sh", "-c", "ulimit -n " + std::to_string(limit) + " && exec \"$0\" door.cfg",
                        BulletinBinary()};
        options.cwd = site.dir;
        options.env = {"DOOR_COM1=" + caller.slaveName};
        Child child = Spawn(options);
        int code = WaitChild(child, 5000);
        std::string said = ChildStderr(child);
        EXPECT_EQ(code, 1) << said;
        EXPECT_NE(said.find("cannot open"), std::string::npos) << said;
        EXPECT_NE(said.find(std::strerror(EMFILE)), std::string::npos) << said;
        EXPECT_EQ(said.find("local session"), std::string::npos) << said;
        EXPECT_FALSE(site.Has("error.log"));
        ClosePty(caller);
    }
}

}  // namespace
