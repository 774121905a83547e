// The door on a real multi-user host: it runs as root or as a user of its
// own, in folders other users can write, beside files other users own.
// Files planted there must never turn it against another file or hang it;
// files it writes back keep what the host set on them; a file-size or a
// memory limit costs no half record and no abort.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/platform.h"
#include "tests/support/files_text.h"
#include "tests/support/scratch_dir.h"

namespace {

constexpr uid_t kNobody = 65534;

// Runs the call in a child that has become nobody; its exit status.
int AsNobody(const std::function<bool()>& call) {
    pid_t pid = fork();
    if (pid == 0) {
        if (setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(3);
        _exit(call() ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Runs the call in a child; its exit status, or 128 plus the signal.
int InChild(const std::function<bool()>& call) {
    pid_t pid = fork();
    if (pid == 0) _exit(call() ? 0 : 1);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

class PlantedFilesTest : public ScratchDirTest {
   protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "needs root: the door runs as root, the planter as nobody";
        EnterEmptyDir();
        chmod(dir_.c_str(), 0777);  // a folder every user may write, as hobby systems have
    }
};

TEST_F(PlantedFilesTest, FilesPlantedByAnotherUserAreNeverWrittenThrough) {
    const std::string secretText = std::string(100, 's') + "\x1a" + "tail";  // a byte 26 near its end
    struct Case {
        const char* name;
        std::function<bool()> plant;  // run as nobody
        const char* file;             // what the door writes: "error.log" or a drop file
    };
    const Case cases[] = {
        {"error.log a link to a root-only file", [] { return symlink("secret", "error.log") == 0; },
         "error.log"},
        {"error.log a dangling link", [] { return symlink("made", "error.log") == 0; }, "error.log"},
        {"error.log a FIFO nobody reads", [] { return mkfifo("error.log", 0666) == 0; }, "error.log"},
        {"error.log a directory", [] { return mkdir("error.log", 0777) == 0; }, "error.log"},
        {"the drop file a link at write-back", [] { return symlink("secret", "caller.drp") == 0; },
         "caller.drp"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& entry : std::filesystem::directory_iterator(dir_))
            std::filesystem::remove_all(entry.path());
        WriteWholeFile("secret", secretText);
        chmod("secret", 0600);
        ASSERT_EQ(AsNobody(c.plant), 0);

        auto began = std::chrono::steady_clock::now();
        std::string error;
        if (std::string(c.file) == "error.log") {
            EXPECT_FALSE(FileAppendRecord("error.log", "a record\r\n", error));
        } else {
            // The write-back opens the file as the door's error stop would.
            EXPECT_FALSE(FileTryOpen(1, "caller.drp", FileMode::Write, error));
        }
        EXPECT_FALSE(error.empty());
        EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(1)) << "the door waited";
        EXPECT_EQ(ReadWholeFile("secret"), secretText) << "the target was touched";
        EXPECT_FALSE(std::filesystem::exists("made")) << "a dangling link's target was created";
    }

    // The door's own link, and a link the folder's owner made, are followed.
    for (const auto& entry : std::filesystem::directory_iterator(dir_))
        std::filesystem::remove_all(entry.path());
    ASSERT_EQ(symlink("logs.txt", "error.log"), 0);
    std::string error;
    EXPECT_TRUE(FileAppendRecord("error.log", "a record\r\n", error)) << error;
    EXPECT_EQ(ReadWholeFile("logs.txt"), "a record\r\n");
}

TEST_F(PlantedFilesTest, ALockNeverLetGoIsWaitedOnForSecondsOnly) {
    WriteWholeFile("error.log", "");
    int holder = open("error.log", O_RDONLY);
    ASSERT_EQ(flock(holder, LOCK_EX), 0);
    auto began = std::chrono::steady_clock::now();
    std::string error;
    EXPECT_FALSE(FileAppendRecord("error.log", "a record\r\n", error));
    auto waited = std::chrono::steady_clock::now() - began;
    EXPECT_GE(waited, std::chrono::seconds(2));
    EXPECT_LT(waited, std::chrono::seconds(6));
    EXPECT_NE(error.find("lock"), std::string::npos) << error;
    close(holder);
    EXPECT_EQ(ReadWholeFile("error.log"), "");
}

// The host runs as another user and keeps a hard link to each node's drop
// file; the door may write the file through its group.
TEST_F(PlantedFilesTest, WriteBackAsAnotherUserKeepsTheHostsFile) {
    for (mode_t folderMode : {0755, 0777}) {  // without and with room for the keep beside it
        SCOPED_TRACE(folderMode == 0755 ? "folder only the host writes" : "folder all may write");
        chmod(dir_.c_str(), folderMode);
        std::filesystem::remove("caller.drp");
        std::filesystem::remove("host.drp");
        WriteWholeFile("caller.drp", "old line 1\r\nold line 2\r\n");
        ASSERT_EQ(chown("caller.drp", 0, kNobody), 0);
        ASSERT_EQ(chmod("caller.drp", 0664), 0);
        ASSERT_EQ(link("caller.drp", "host.drp"), 0);
        struct stat before {};
        ASSERT_EQ(stat("caller.drp", &before), 0);

        EXPECT_EQ(AsNobody([] {
                      FileOpen(1, "CALLER.DRP", FileMode::Write);
                      FileWrite(1, "new line 1", true);
                      FileWrite(1, "a longer new line 2", true);
                      FileClose(1);
                      return true;
                  }),
                  0);
        struct stat after {};
        ASSERT_EQ(stat("caller.drp", &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_uid, 0u);
        EXPECT_EQ(after.st_gid, kNobody);
        EXPECT_EQ(after.st_mode & 07777, 0664u);
        EXPECT_EQ(after.st_nlink, 2u);
        EXPECT_EQ(ReadWholeFile("host.drp"), "new line 1\r\na longer new line 2\r\n");
        EXPECT_FALSE(std::filesystem::exists(".caller.drp.keep"));
    }
}

TEST_F(PlantedFilesTest, AFileSizeLimitCostsTheRecordWhole) {
    const std::string old =
        "06-14-2026, 23:59:59 ******************************\r\nUser : Old\r\nError: x\r\n";
    WriteWholeFile("error.log", old);
    EXPECT_EQ(InChild([&old] {
                  static char name[] = "planted_posix_test";
                  static char* argv[] = {name, nullptr};
                  PlatformStart(1, argv);  // the door's signal set-up
                  rlimit limit{old.size() + 20, old.size() + 20};
                  if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return false;
                  std::string error;
                  bool written = FileAppendRecord("error.log", std::string(100, 'r') + "\r\n", error);
                  return !written && error == "File too large";
              }),
              0)
        << "the append stopped the program, or was not refused as too large";
    EXPECT_EQ(ReadWholeFile("error.log"), old) << "a fragment of the record stayed";
}

TEST_F(PlantedFilesTest, AGigabyteLineUnderAMemoryLimit) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer cannot run under an address-space limit";
#endif
    constexpr off_t kGigabyte = 1LL << 30;
    {
        int fd = open("door.cfg", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, kGigabyte), 0);  // a sparse run of zero bytes: quick to make
        const std::string rest = "\r\nsecond\r\n";
        ASSERT_EQ(pwrite(fd, rest.data(), rest.size(), kGigabyte), static_cast<ssize_t>(rest.size()));
        close(fd);
    }
    int status = InChild([] {
        rlimit limit{200u << 20, 200u << 20};
        if (setrlimit(RLIMIT_AS, &limit) != 0) return false;
        FileOpen(1, "door.cfg", FileMode::Read);
        std::string first = FileReadLine(1);
        std::string second = FileReadLine(1);
        return first.size() == 64 * 1024 && second == "second" && FileAtEnd(1);
    });
    std::filesystem::remove("door.cfg");
    EXPECT_EQ(status, 0) << "the line was not bounded, or the read aborted (status " << status << ")";
}

}  // namespace
