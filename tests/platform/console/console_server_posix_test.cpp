// The door's half of the attachable console, in this process: the socket and
// its directory, frames to viewers (also to one that stops reading), viewer
// keys as the local keyboard, the door's description, and who may connect.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/console/console_server.h"
#include "platform/posix/screen/render.h"
#include "platform/screen/console_model.h"
#include "tests/support/heap_in_use.h"
#include "tests/support/pty_process.h"
#include "tests/support/timing.h"

namespace {

constexpr uid_t kNobody = 65534;

// One turn of a door's wait: poll what the server watches, then handle it.
bool ServeOnce(int timeoutMs = 0) {
    pollfd fds[kConsoleServerMaxFds];
    int count = ConsoleServerPollFds(fds, kConsoleServerMaxFds);
    poll(fds, static_cast<nfds_t>(count), timeoutMs);
    return ConsoleServerHandle(fds, count);
}

int Connect(const std::string& path) {
    std::string reason;
    return ConsoleConnect(path, reason);
}

bool SendAll(int fd, const std::string& bytes) {
    return send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

// Reads what arrived within quietMs of silence, without ever blocking long.
std::string Drain(int fd, int quietMs = 50) {
    std::string bytes;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, quietMs) <= 0) return bytes;
        char chunk[65536];
        ssize_t n = read(fd, chunk, sizeof chunk);
        if (n <= 0) return bytes;
        bytes.append(chunk, static_cast<size_t>(n));
    }
}

// Frames decoded into a model of the viewer's own, as doorconsole does.
struct Viewer {
    ConsoleModelRecord model{};
    ConsoleWireDecoder decoder;
    int frames = 0;
    int hellos = 0;
    uint16_t version = 0;
    bool error = false;
    std::vector<ConsoleDoorInfo> infos;
    void Feed(const std::string& bytes) {
        for (char c : bytes) {
            ConsoleWireAction action = ConsoleWireStep(decoder, static_cast<uint8_t>(c));
            if (action == ConsoleWireAction::Error) error = true;
            if (action == ConsoleWireAction::Frame) ++frames;
            if (action == ConsoleWireAction::Hello) {
                ++hellos;
                version = ConsoleWireHelloOf(decoder).version;
            }
            ConsoleDoorInfo info;
            if (action == ConsoleWireAction::Info && ConsoleParseInfo(decoder, info)) infos.push_back(info);
            ConsoleWireApply(decoder, action, model);
        }
    }
    bool Shows(const ConsoleModelRecord& door) const {
        return std::memcmp(model.cells, door.cells, sizeof door.cells) == 0 &&
               model.draw.row == door.draw.row && model.draw.col == door.draw.col &&
               model.draw.cursorVisible == door.draw.cursorVisible;
    }
};

class ConsoleServerTest : public ::testing::Test {
   protected:
    void SetUp() override {
        RenderSuppress();  // this process draws nowhere, like a door with its caller on stdio
        ConsoleReset();
        runtime_ = MakeTempDir();
        chmod(runtime_.c_str(), 0700);
        setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
        dir_ = runtime_ + "/doorkit";
        while (KeyWaiting()) ReadKey();
    }
    void TearDown() override {
        ConsoleServerStop();
        unsetenv("XDG_RUNTIME_DIR");
        std::filesystem::remove_all(runtime_);
    }
    std::string Listen() {
        ConsoleServerArm();
        ConsoleServerRefresh();
        return ConsoleServerSocketPath();
    }
    int Attach(const std::string& path) {
        int fd = Connect(path);
        EXPECT_GE(fd, 0);
        EXPECT_TRUE(SendAll(fd, ConsoleWireHelloMessage(kConsoleHelloAttach)));
        ServeOnce(1000);
        return fd;
    }
    std::string runtime_, dir_;
};

TEST(ConsoleDirectoryTest, OnlyTheUsersOwnPrivateDirectoryIsUsed) {
    std::string base = MakeTempDir();
    std::string good = base + "/good", open = base + "/open", link = base + "/link", file = base + "/file",
                theirs = base + "/theirs", fresh = base + "/fresh";
    mkdir(good.c_str(), 0700);
    mkdir(open.c_str(), 0700);
    chmod(open.c_str(), 0755);
    symlink(good.c_str(), link.c_str());
    close(creat(file.c_str(), 0700));
    mkdir(theirs.c_str(), 0700);
    ASSERT_EQ(chown(theirs.c_str(), kNobody, kNobody), geteuid() == 0 ? 0 : -1);
    struct Case {
        std::string path;
        bool usable;
        const char* why;
    } cases[] = {
        {good, true, ""},
        {open, false, "mode 0755"},
        {link, false, "symbolic link"},
        {file, false, "not a directory"},
        {theirs, geteuid() != 0, "belongs to user"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::string reason;
        EXPECT_EQ(ConsoleCheckDirectory(c.path, geteuid(), reason), c.usable);
        if (!c.usable) {
            EXPECT_NE(reason.find(c.why), std::string::npos) << reason;
        }
    }
    mode_t mask = umask(0);
    std::string reason;
    EXPECT_TRUE(ConsoleMakeDirectory(fresh, reason)) << reason;
    umask(mask);
    struct stat st {};
    ASSERT_EQ(lstat(fresh.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u) << "made 0700 whatever the umask";
    EXPECT_FALSE(ConsoleMakeDirectory(link, reason)) << "a link to a good directory is still a link";
    std::filesystem::remove_all(base);
}

TEST_F(ConsoleServerTest, AViewerSeesTheScreenAndTypesOnTheLocalKeyboard) {
    ConsoleWrite("Welcome to the board");
    std::string path = Listen();
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(path, dir_ + "/" + std::to_string(getpid()) + ".sock");
    struct stat st {};
    ASSERT_EQ(lstat(dir_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);

    int fd = Attach(path);
    Viewer viewer;
    viewer.Feed(Drain(fd));
    EXPECT_TRUE(viewer.Shows(ConsoleModel)) << "the whole screen on attach";

    ConsoleLocate(10, 1);
    ConsoleWrite("more news");
    ConsoleServerRefresh();
    viewer.Feed(Drain(fd));
    EXPECT_TRUE(viewer.Shows(ConsoleModel));

    // A key, then F5 split between two reads: each arrives whole.
    std::string keys = ConsoleWireKeyMessage("y") + ConsoleWireKeyMessage(std::string("\0?", 2));
    ASSERT_TRUE(SendAll(fd, keys.substr(0, keys.size() - 1)));
    EXPECT_TRUE(ServeOnce(1000)) << "keys end the wait";
    ASSERT_TRUE(SendAll(fd, keys.substr(keys.size() - 1)));
    EXPECT_TRUE(ServeOnce(1000));
    ASSERT_TRUE(KeyWaiting());
    EXPECT_EQ(ReadKey(), "y");
    EXPECT_EQ(ReadKey(), std::string("\0?", 2));
    EXPECT_FALSE(KeyWaiting());

    // A second viewer watches too; one that leaves changes nothing for it.
    int second = Attach(path);
    Viewer other;
    other.Feed(Drain(second));
    EXPECT_TRUE(other.Shows(ConsoleModel));
    close(fd);
    ServeOnce(100);
    ConsoleWrite("!");
    ConsoleServerRefresh();
    other.Feed(Drain(second));
    EXPECT_TRUE(other.Shows(ConsoleModel));
    close(second);

    ConsoleServerStop();
    EXPECT_FALSE(std::filesystem::exists(path)) << "an ended door leaves no socket";
}

TEST_F(ConsoleServerTest, AViewerThatStopsReadingHoldsNothingUpAndCatchesUpLater) {
    std::string path = Listen();
    int fd = Attach(path);
    // Thousands of screens while the viewer reads nothing: every refresh
    // returns at once, and the socket's backlog stays small.
    int64_t start = NowMs();
    for (int line = 0; line < 3000; ++line) {
        ConsoleWrite("Line " + std::to_string(line) +
                     " of a long bulletin that scrolls the whole window\r\n");
        ConsoleServerRefresh();
    }
    EXPECT_LT(NowMs() - start, 5000) << "a refresh waited on the viewer";
    std::string backlog = Drain(fd);
    EXPECT_LT(backlog.size(), 200000u) << "the stale frames piled up";
    ConsoleServerRefresh();  // room again: the viewer is sent the screen as it is now
    Viewer viewer;
    viewer.Feed(backlog + Drain(fd));
    EXPECT_FALSE(viewer.error) << "a frame was cut";
    EXPECT_TRUE(viewer.Shows(ConsoleModel));
    close(fd);
}

// The door's own waits serve viewers: a connect or a frame sent does not end
// a wait, a key does; a fixed delay serves them too and still lasts its time.
TEST_F(ConsoleServerTest, TheDoorsWaitsServeViewersAndOnlyTheirKeysEndAWait) {
    ConsoleWrite("waiting for a key");
    std::string path = Listen();
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    pid_t child = fork();
    if (child == 0) {
        close(report[0]);
        usleep(100000);
        int fd = Connect(path);
        SendAll(fd, ConsoleWireHelloMessage(kConsoleHelloAttach));
        std::string first = Drain(fd, 200);  // the screen, while the door still waits
        usleep(300000);
        SendAll(fd, ConsoleWireKeyMessage("k"));
        usleep(400000);  // the door is in its delay now: a second viewer attaches
        int late = Connect(path);
        SendAll(late, ConsoleWireHelloMessage(kConsoleHelloAttach));
        std::string during = Drain(late, 300);
        std::string result = std::to_string(first.size()) + " " + std::to_string(during.size());
        (void)!write(report[1], result.data(), result.size());
        _exit(0);
    }
    close(report[1]);
    int64_t start = NowMs();
    PlatformWait(3000);
    int64_t waited = NowMs() - start;
    EXPECT_GE(waited, 350) << "the viewer's connect ended the wait";
    EXPECT_LT(waited, 2500) << "the viewer's key did not end the wait";
    EXPECT_EQ(ReadKey(), "k");

    ConsoleWrite(" - got it");
    start = NowMs();
    DelaySeconds(1);
    EXPECT_GE(NowMs() - start, 990);
    std::string result = Drain(report[0], 2000);
    close(report[0]);
    waitpid(child, nullptr, 0);
    size_t firstBytes = 0, duringBytes = 0;
    ASSERT_EQ(std::sscanf(result.c_str(), "%zu %zu", &firstBytes, &duringBytes), 2) << result;
    EXPECT_GT(firstBytes, kConsoleWireRowBytes * kConsoleRows) << "the whole screen on attach";
    EXPECT_GT(duringBytes, kConsoleWireRowBytes * kConsoleRows) << "a viewer attaching during a delay";
}

// What the door says to each first message: its description to a listing,
// its version and nothing more to a viewer of another version, a screen
// telling the operator to use a newer doorconsole to one of the first
// release, and nothing to a stranger.
TEST_F(ConsoleServerTest, TheDoorAnswersEachHelloAsItsVersionAllows) {
    std::string path = Listen();
    ConsoleDescribeSession({"3", "(38400)", "Jane Caller", "Bulletin Door", 44, 14 * 3600 + 7 * 60});
    std::string newer = ConsoleWireHelloMessage(kConsoleHelloAttach);
    newer[3 + kConsoleWireMagicBytes + 1] = static_cast<char>(kConsoleWireVersion + 1);
    struct Case {
        const char* name;
        std::string hello;
        int hellos;        // the door's hello
        size_t infos;      // descriptions
        bool screen;       // rows and a frame
        size_t oldScreen;  // bytes of a screen in the first release's messages
    } cases[] = {
        {"listing", ConsoleWireHelloMessage(kConsoleHelloList), 1, 1, false, 0},
        {"attach", ConsoleWireHelloMessage(kConsoleHelloAttach), 1, 0, true, 0},
        {"a newer doorconsole", newer, 1, 0, false, 0},
        {"the first release attaching", "A", 0, 0, false, 25 * (2 + 2 * kConsoleCols) + 4 + 1},
        {"keys before a hello", ConsoleWireKeyMessage("x") + ConsoleWireHelloMessage(kConsoleHelloAttach), 0,
         0, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int fd = Connect(path);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(SendAll(fd, c.hello));
        std::string got;
        for (int turn = 0; turn < 5; ++turn) {
            ServeOnce(100);
            got += Drain(fd, 20);
        }
        char byte;
        bool hungUp = recv(fd, &byte, 1, MSG_DONTWAIT) == 0;
        close(fd);
        ServeOnce(50);
        if (c.oldScreen > 0) {
            EXPECT_EQ(got.size(), c.oldScreen);
            std::string text = got;  // each character is followed by its attribute, light grey
            std::erase(text, '\x07');
            EXPECT_NE(text.find("Use the doorconsole of the door's release."), std::string::npos);
            EXPECT_TRUE(hungUp);
            continue;
        }
        Viewer viewer;
        viewer.Feed(got);
        EXPECT_FALSE(viewer.error);
        EXPECT_EQ(viewer.hellos, c.hellos);
        if (c.hellos > 0) {
            EXPECT_EQ(viewer.version, kConsoleWireVersion);
        }
        EXPECT_EQ(viewer.infos.size(), c.infos);
        EXPECT_EQ(viewer.frames > 0, c.screen);
        EXPECT_EQ(hungUp, !c.screen) << "only an attached viewer stays";
        if (c.infos > 0) {
            EXPECT_EQ(viewer.infos[0].pid, getpid());
            EXPECT_EQ(viewer.infos[0].caller, "Jane Caller");
            EXPECT_EQ(viewer.infos[0].timeIn, "14:07");
        }
    }
    EXPECT_FALSE(KeyWaiting()) << "a stranger's key reached the door";
}

// Thousands of doors wait with nobody watching: the room for viewers (a
// screen's worth each) is taken at the first connect and given back with
// the last viewer.
TEST_F(ConsoleServerTest, ADoorNobodyWatchesKeepsNoRoomForViewers) {
    if (!HeapInUseCounted()) GTEST_SKIP() << "this build's allocator is not the one counted";
    const size_t before = HeapInUse();
    std::string path = Listen();
    ASSERT_FALSE(path.empty());
    EXPECT_LT(HeapInUse() - before, 4096u) << "listening";
    int fd = Attach(path);
    ASSERT_GE(fd, 0);
    EXPECT_GT(HeapInUse() - before, kConsoleServerMaxViewers * sizeof(ConsoleModelRecord))
        << "a viewer attached";
    close(fd);
    ServeOnce(100);
    EXPECT_LT(HeapInUse() - before, 4096u) << "the viewer gone";
}

TEST_F(ConsoleServerTest, ASocketLeftByAKilledDoorIsRemovedByTheNext) {
    ASSERT_EQ(mkdir(dir_.c_str(), 0700), 0);
    pid_t dead = fork();
    if (dead == 0) _exit(0);
    waitpid(dead, nullptr, 0);
    std::string stale = dir_ + "/" + std::to_string(dead) + ".sock";
    std::string halfMade = dir_ + "/" + std::to_string(dead) + ".new";  // killed while setting up
    close(creat(stale.c_str(), 0600));
    close(creat(halfMade.c_str(), 0600));
    std::string alive = dir_ + "/1.sock";  // init always runs
    close(creat(alive.c_str(), 0600));
    Listen();
    EXPECT_FALSE(std::filesystem::exists(stale));
    EXPECT_FALSE(std::filesystem::exists(halfMade));
    EXPECT_TRUE(std::filesystem::exists(alive)) << "a running door's socket is left alone";
}

// The directory the sysop names is the only one: unsafe, no console. One
// found by default is passed over for the next place that is the user's own.
TEST_F(ConsoleServerTest, AnUnsafeDirectoryIsNeverUsed) {
    ASSERT_EQ(mkdir(dir_.c_str(), 0755), 0);
    chmod(dir_.c_str(), 0755);
    setenv("DOOR_CONSOLE_DIR", dir_.c_str(), 1);
    EXPECT_EQ(Listen(), "");
    EXPECT_EQ(ConsoleServerPollFds(nullptr, 0), 0);
    unsetenv("DOOR_CONSOLE_DIR");

    std::string path = Listen();
    EXPECT_EQ(path.rfind("/tmp/doorkit-" + std::to_string(geteuid()) + "/", 0), 0u) << path;
    pollfd fds[kConsoleServerMaxFds];
    EXPECT_EQ(ConsoleServerPollFds(fds, kConsoleServerMaxFds), 1) << "listening";
    ConsoleServerStop();
    EXPECT_FALSE(std::filesystem::exists(path));
}

// Another user gets nowhere: the directory keeps them out, and with the
// directory opened up the door hangs up on them without a byte.
TEST_F(ConsoleServerTest, OtherUsersAreRefusedAndSeeNothing) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
    ConsoleWrite("private");
    std::string path = Listen();
    for (bool opened : {false, true}) {
        SCOPED_TRACE(opened ? "directory opened up" : "as the door made it");
        if (opened) {
            chmod(dir_.c_str(), 0755);
            chmod(path.c_str(), 0777);
            chmod(runtime_.c_str(), 0755);
        }
        int report[2];
        ASSERT_EQ(pipe(report), 0);
        pid_t child = fork();
        if (child == 0) {
            close(report[0]);
            if (setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(3);
            int fd = Connect(path);
            std::string result = fd < 0 ? "refused" : "connected";
            if (fd >= 0) {
                SendAll(fd, ConsoleWireHelloMessage(kConsoleHelloAttach));
                std::string seen;
                char chunk[4096];
                pollfd p{fd, POLLIN, 0};
                while (poll(&p, 1, 3000) > 0) {
                    ssize_t n = recv(fd, chunk, sizeof chunk, 0);
                    if (n <= 0) break;
                    seen.append(chunk, static_cast<size_t>(n));
                }
                result += ' ';
                result += std::to_string(seen.size());
            }
            (void)!write(report[1], result.data(), result.size());
            _exit(0);
        }
        close(report[1]);
        int status = 0;
        for (int64_t until = NowMs() + 5000; NowMs() < until && waitpid(child, &status, WNOHANG) == 0;)
            ServeOnce(20);
        std::string result = Drain(report[0], 100);
        close(report[0]);
        EXPECT_EQ(result, opened ? "connected 0" : "refused");
    }
}

// A user's directory may hold a link to anybody's socket; doorconsole talks
// only to a door of the directory's user and sends the rest nothing.
TEST_F(ConsoleServerTest, TheListingTalksOnlyToDoorsOfTheDirectorysUser) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
    std::string elsewhere = MakeTempDir();
    chmod(elsewhere.c_str(), 0777);
    std::string theirs = elsewhere + "/theirs.sock";
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    pid_t child = fork();
    if (child == 0) {
        close(report[0]);
        if (setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(3);
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, theirs.c_str());
        if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 4) != 0)
            _exit(4);
        chmod(theirs.c_str(), 0777);
        (void)!write(report[1], "r", 1);
        pollfd p{fd, POLLIN, 0};
        std::string result = "not connected";
        if (poll(&p, 1, 2000) > 0) {
            int peer = accept(fd, nullptr, nullptr);
            result = "got " + std::to_string(Drain(peer, 1000).size());
        }
        (void)!write(report[1], result.data(), result.size());
        _exit(0);
    }
    close(report[1]);
    char ready = 0;
    ASSERT_EQ(read(report[0], &ready, 1), 1);

    ASSERT_EQ(mkdir(dir_.c_str(), 0700), 0);
    ASSERT_EQ(symlink(theirs.c_str(), (dir_ + "/4242.sock").c_str()), 0);
    setenv("DOOR_CONSOLE_DIR", dir_.c_str(), 1);
    std::vector<std::string> notes;
    std::vector<ConsoleDoorInfo> doors = ConsoleListDoors(notes);
    unsetenv("DOOR_CONSOLE_DIR");
    EXPECT_TRUE(doors.empty());
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_NE(notes[0].find("not a socket"), std::string::npos) << notes[0];
    EXPECT_EQ(Drain(report[0], 3000), "not connected") << "the other user's socket was talked to";
    close(report[0]);
    waitpid(child, nullptr, 0);
    std::filesystem::remove_all(elsewhere);
}

}  // namespace
