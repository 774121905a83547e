// File channels over real files in a scratch directory: line ends, end
// marks, appending, DOS paths, write-back in place, and the error stops.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "platform/fake/fake_platform.h"
#include "platform/platform.h"
#include "tests/support/files_text.h"
#include "tests/support/heap_in_use.h"
#include "tests/support/scratch_dir.h"

namespace {

// Uses lstat, so the name must match exactly, unlike the platform's own lookup, and a symbolic
// link counts even if its target is gone.
bool Exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// The message of the error stop the call makes, or "" when it makes none.
std::string StopMessage(const std::function<void()>& call) {
    // On the fake platform an error stop arrives as a thrown FakeErrorStop, so the test goes on
    // after it. A stop with an empty message would look the same as no stop.
    try {
        call();
    } catch (const FakeErrorStop& stop) {
        return stop.message;
    }
    return "";
}

// The order of the names is unspecified, so compare them as a set. The iterator leaves out "." and
// "..".
std::vector<std::string> DirectoryEntries() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator("."))
        names.push_back(entry.path().filename().string());
    return names;
}

// Starts each test with a reset platform and an empty working directory, which is why the tests
// can use bare relative names. TearDown resets the platform again before it leaves the directory.
class FilesTest : public ScratchDirTest {
   protected:
    void SetUp() override {
        FakeReset();
        EnterEmptyDir();
    }
    void TearDown() override {
        FakeReset();
        LeaveDir();
    }
};

// Leaves channel 1 open on purpose: the caller reads once more to provoke the stop past the end,
// then closes. The limit of 100 lines ends the loop if the end is never reported.
std::vector<std::string> ReadAllLines(const std::string& name) {
    FileOpen(1, name, FileMode::Read);
    std::vector<std::string> lines;
    while (!FileAtEnd(1) && lines.size() < 100) lines.push_back(FileReadLine(1));
    return lines;
}

}  // namespace

TEST_F(FilesTest, LinesEndByTheRulesOfTheFile) {
    // With 65535 bytes of text the CR is byte 65536, the last of the first 64 KiB, and the LF is
    // the first byte after it.
    const std::string longLine(65535, 'x');  // its CR LF straddles two reads
    const std::string firstLine(5000, 'x');  // the line rule is decided past the first look
    struct Case {
        const char* name;
        std::string content;
        std::vector<std::string> lines;
    };
    // A CR anywhere before the end mark decides how a lone LF is read. "a\nb\r\nc" has one, so its
    // first LF is text and the lines are "a\nb" and "c". In "a\nb\n\x1a\r\n" the only CR lies
    // behind the mark, so each LF ends a line.
    const Case cases[] = {
        {"CR LF", "a\r\nb\r\n", {"a", "b"}},
        {"CR alone", "a\rb\r", {"a", "b"}},
        {"LF-only file", "a\nb\n", {"a", "b"}},
        {"LF-only, last line unended", "a\n\nb", {"a", "", "b"}},
        {"mixed: a lone LF stays in its line", "a\nb\r\nc", {"a\nb", "c"}},
        {"LF after CR LF starts the next line", "a\r\n\nb\r\n", {"a", "\nb"}},
        {"byte 26 ends the file", "a\r\nb\x1a\r\nc\r\n", {"a", "b"}},
        {"a CR after the end mark does not count", "a\nb\n\x1a\r\n", {"a", "b"}},
        {"empty lines", "\r\n\r\n", {"", ""}},
        {"CR as the last byte", "abc\r", {"abc"}},
        {"empty file", "", {}},
        {"only an end mark", "\x1a", {}},
        {"line end across a buffer refill", longLine + "\r\ny", {longLine, "y"}},
        {"a CR after a long first line", firstLine + "\nb\r\n", {firstLine + "\nb"}},
        {"no CR after a long first line", firstLine + "\nb\n", {firstLine, "b"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteWholeFile("door.cfg", c.content);
        EXPECT_EQ(ReadAllLines("door.cfg"), c.lines);
        // Relies on channel 1 still being open and at its end; the stop names the file, not the
        // channel.
        EXPECT_EQ(StopMessage([] { FileReadLine(1); }), "door.cfg: read past the end of the file");
        FileCloseAll();
    }
}

// The configuration stays open for the whole session: its channel must not
// hold a large read buffer for a short file, and what is written to the file
// before the channel reaches its end is still read.
TEST_F(FilesTest, AReadChannelHoldsAboutItsFilesSize) {
    WriteWholeFile("door.cfg", "a\r\n");
    // Where the heap cannot be counted the size check is left out, and the rest of the test still
    // runs.
    const bool counted = HeapInUseCounted();
    const size_t before = HeapInUse();
    FileOpen(1, "door.cfg", FileMode::Read);
    EXPECT_EQ(FileReadLine(1), "a");
    if (counted) {
        EXPECT_LT(HeapInUse() - before, 4096u);
    }
    {
        // Appends through a second handle while channel 1 has read the only line but has not yet
        // been asked for its end. Binary mode keeps the CR LF as written, and fclose puts the
        // bytes in the file before the channel looks again.
        std::FILE* more = std::fopen("door.cfg", "ab");
        ASSERT_NE(more, nullptr);
        std::fputs("b\r\n", more);
        std::fclose(more);
    }
    ASSERT_FALSE(FileAtEnd(1));
    EXPECT_EQ(FileReadLine(1), "b");
    EXPECT_TRUE(FileAtEnd(1));
    FileCloseAll();
}

TEST_F(FilesTest, AppendContinuesTheTextOverAnEndMark) {
    // Puts the mark 301 bytes before the end of the file, far enough back to count as text. The
    // nearer marks in the other cases are cut off together with what follows them.
    const std::string far(300, 'b');
    struct Case {
        const char* name;
        bool exists;
        std::string before;
        std::string after;
    };
    const Case cases[] = {
        {"missing file is created", false, "", "new\r\n"},
        {"written at the end", true, "old\r\n", "old\r\nnew\r\n"},
        {"over a final end mark", true, "old\r\n\x1a", "old\r\nnew\r\n"},
        {"bytes after the mark go", true, "old\r\n\x1a junk", "old\r\nnew\r\n"},
        {"the first of two marks", true,
         "a\x1a"
         "b\x1a",
         "anew\r\n"},
        {"a mark further back stays", true, "a\x1a" + far, "a\x1a" + far + "new\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both ways of appending must leave the same bytes. FileWrite adds the CR LF itself when
        // its last argument is true, while FileAppendRecord takes a record that already has one.
        for (bool record : {false, true}) {
            SCOPED_TRACE(record ? "FileAppendRecord" : "FileOpen for appending");
            // The first pass leaves a log behind, and the missing-file case needs it gone for the
            // second.
            std::remove("error.log");
            if (c.exists) WriteWholeFile("error.log", c.before);
            // An existing log is found whatever the case of its name.
            const char* name = c.exists ? "ERROR.LOG" : "error.log";
            if (record) {
                std::string error;
                EXPECT_TRUE(FileAppendRecord(name, "new\r\n", error)) << error;
            } else {
                FileOpen(3, name, FileMode::Append);
                FileWrite(3, "new", true);
                FileClose(3);
            }
            EXPECT_EQ(ReadWholeFile("error.log"), c.after);
        }
    }
}

TEST_F(FilesTest, AppendRecordReportsWhyItFailed) {
    // Appending to this directory has to fail with a reason of its own, different from that of a
    // missing directory. Both failures come back as false and a text, not as an error stop.
    mkdir("logs", 0755);
    std::string error;
    EXPECT_FALSE(FileAppendRecord("nodir\\error.log", "x\r\n", error));
    EXPECT_EQ(error, "No such file or directory");
    EXPECT_FALSE(FileAppendRecord("logs", "x\r\n", error));
    EXPECT_EQ(error, "Is a directory");
}

// Doors on several nodes end at the same moment and log to one file.
TEST_F(FilesTest, AppendRecordsFromManyProcessesNeverInterleave) {
    constexpr int kWriters = 8, kRecords = 150;
    // The log starts as a lone end mark, which the first append has to remove. A writer acting on
    // a stale view of that mark would cut off records others had already added.
    WriteWholeFile("error.log", "\x1a");
    std::vector<pid_t> children;
    for (int w = 0; w < kWriters; ++w) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            for (int r = 0; r < kRecords; ++r) {
                // The filler runs from 200 stars for node 0 to 459 for node 7, so records differ
                // in length and overlapping writes cannot line up unnoticed.
                std::string record = "node " + std::to_string(w) + " record " + std::to_string(r) + " " +
                                     std::string(200 + 37 * w, '*') + "\r\nUser : x\r\n";
                std::string error;
                // _exit skips the test framework's cleanup and the flushing of stdio buffers
                // inherited from the parent. The exit status is how the child tells the parent
                // about a failure.
                if (!FileAppendRecord("error.log", record, error)) _exit(1);
            }
            _exit(0);
        }
        children.push_back(pid);
    }
    // All writers must have ended before the log is read, or the count below could miss records.
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }

    std::string log = ReadWholeFile("error.log");
    std::set<std::string> seen;
    size_t pos = 0;
    // Reads the two numbers at the start of a record, rebuilds the whole record from them,
    // compares it and steps over it. Starting at byte 0 also proves that the end mark is gone, and
    // any stray byte fails the next sscanf.
    while (pos < log.size()) {
        int w = -1, r = -1;
        ASSERT_EQ(std::sscanf(log.c_str() + pos, "node %d record %d ", &w, &r), 2) << "at byte " << pos;
        std::string expected = "node " + std::to_string(w) + " record " + std::to_string(r) + " " +
                               std::string(200 + 37 * w, '*') + "\r\nUser : x\r\n";
        ASSERT_EQ(log.compare(pos, expected.size(), expected), 0) << "record torn at byte " << pos;
        EXPECT_TRUE(seen.insert(expected).second);
        pos += expected.size();
    }
    // 8 writers with 150 records each make 1200. As duplicates are refused above, this count means
    // that none was lost.
    EXPECT_EQ(seen.size(), static_cast<size_t>(kWriters * kRecords));
}

TEST_F(FilesTest, DosPathsFindFilesWhateverTheirCase) {
    mkdir("Bulls", 0755);
    WriteWholeFile("Bulls/News.ANS", "news\r\n");
    // These two names differ only in case, so the test needs a file system that keeps them apart.
    // "A.txt" matches both, and "A.TXT" wins because 'A' (65) sorts before 'a' (97).
    WriteWholeFile("a.txt", "lower");
    WriteWholeFile("A.TXT", "upper");
    WriteWholeFile(".hidden", "x");
    mkdir("Dir.ANS", 0755);

    struct Case {
        const char* path;
        std::string found;
    };
    const Case cases[] = {
        {"BULLS\\NEWS.ANS", "Bulls/News.ANS"},
        {"bulls\\news.ans", "Bulls/News.ANS"},
        {"Bulls/News.ANS", "Bulls/News.ANS"},
        {".\\BULLS\\\\NEWS.ANS", "./Bulls/News.ANS"},
        {"a.txt", "a.txt"},  // an exact name wins over a match in another case
        {"A.TXT", "A.TXT"},
        {"A.txt", "A.TXT"},  // of several matches, the first in byte order
        {"BULLS", ""},       // directories are not files
        {"dir.ans", ""},
        {".hidden", ""},
        {".HIDDEN", ""},
        {"BULLS\\MISSING.ANS", ""},
        {"NOWHERE\\NEWS.ANS", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(FindFile(c.path), c.found);
    }

    // FileAttributes does find a directory, where FindFile gives "" for one. The mask leaves other
    // attribute bits out of the comparison.
    EXPECT_EQ(FileAttributes("BULLS") & kAttrDirectory, kAttrDirectory);
    EXPECT_EQ(FileAttributes("bulls\\news.ans") & kAttrDirectory, 0);

    FileOpen(2, "BULLS\\NEWS.ANS", FileMode::Read);
    EXPECT_EQ(FileReadLine(2), "news");
    FileClose(2);

    FileOpen(2, "BULLS\\OUT.TXT", FileMode::Write);  // a new file keeps the name given
    FileClose(2);
    EXPECT_TRUE(Exists("Bulls/OUT.TXT"));

    DeleteFile("BULLS\\NEWS.ANS");
    EXPECT_FALSE(Exists("Bulls/News.ANS"));
    // A directory or a dot file is passed over silently: an error stop here would escape as an
    // exception and fail the test.
    DeleteFile("BULLS");
    DeleteFile(".hidden");
    EXPECT_TRUE(Exists("Bulls"));
    EXPECT_TRUE(Exists(".hidden"));
}

TEST_F(FilesTest, WriteBacksGoInPlaceWhenClosed) {
    WriteWholeFile("DOOR.SYS", "old\r\n");
    // The mode, the second hard link and the inode noted below would show it if the file were
    // replaced by a new one instead of rewritten.
    chmod("DOOR.SYS", 0640);
    ASSERT_EQ(link("DOOR.SYS", "host.sys"), 0);  // the host's own name for it
    struct stat before;
    ASSERT_EQ(stat("DOOR.SYS", &before), 0);

    FileOpen(4, "door.sys", FileMode::Write);
    FileWrite(4, "new", true);
    FileWrite(4, "second", false);
    // Counts text not yet in the file: "new" with its CR LF is 5 bytes and "second" without one is
    // 6.
    EXPECT_EQ(FileLength(4), 11);
    EXPECT_EQ(ReadWholeFile("DOOR.SYS"), "old\r\n");  // the host still reads the old one
    EXPECT_EQ(FindFile("door.sys"), "DOOR.SYS");
    FileClose(4);

    EXPECT_EQ(ReadWholeFile("DOOR.SYS"), "new\r\nsecond");
    EXPECT_EQ(ReadWholeFile("host.sys"), "new\r\nsecond");
    struct stat st;
    ASSERT_EQ(stat("DOOR.SYS", &st), 0);
    EXPECT_EQ(st.st_ino, before.st_ino);
    EXPECT_EQ(st.st_nlink, 2u);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    const std::vector<std::string> entries = DirectoryEntries();
    EXPECT_EQ(std::set<std::string>(entries.begin(), entries.end()),
              (std::set<std::string>{"DOOR.SYS", "host.sys"}))
        << "a copy of the old text was left beside it";

    // Writing through a link writes the file it points at and keeps the link.
    ASSERT_EQ(symlink("DOOR.SYS", "link.sys"), 0);
    FileOpen(4, "LINK.SYS", FileMode::Write);
    FileWrite(4, "via link", false);
    FileClose(4);
    EXPECT_EQ(ReadWholeFile("DOOR.SYS"), "via link");
    // stat would follow the link and describe DOOR.SYS, so only lstat can tell that the link is
    // still a link.
    struct stat lst;
    ASSERT_EQ(lstat("link.sys", &lst), 0);
    EXPECT_TRUE(S_ISLNK(lst.st_mode));

    // A program that stops before closing leaves the old text.
    FileOpen(4, "door.sys", FileMode::Write);
    FileWrite(4, "never", false);
    FileOpen(5, "fresh.sys", FileMode::Write);
    FileWrite(5, "never", false);
    // The stop comes with channels 4 and 5 still open for writing. Text waiting on them is
    // dropped, unlike at FileCloseAll, which finishes it.
    EXPECT_NE(StopMessage([] { PlatformErrorStop("stop"); }), "");
    EXPECT_EQ(ReadWholeFile("DOOR.SYS"), "via link");
    EXPECT_FALSE(Exists("fresh.sys")) << "a file made for writing stayed behind, empty";
}

TEST_F(FilesTest, ErrorStopsNameTheFileOrChannel) {
    mkdir("Bulls", 0755);
    WriteWholeFile("door.cfg", "x\r\n");
    WriteWholeFile("ro.txt", "keep");
    chmod("ro.txt", 0444);

    struct Case {
        const char* name;
        std::function<void()> call;
        std::string message;
    };
    // Messages repeat the name as the caller gave it, so the directory Bulls is reported as
    // "bulls" and the backslash in "nodir\\x.txt" stays.
    const std::vector<Case> cases = {
        {"missing file", [] { FileOpen(1, "BULLETIN.ANS", FileMode::Read); },
         "cannot open BULLETIN.ANS: No such file or directory"},
        {"missing for length", [] { FileOpen(1, "GONE.ANS", FileMode::Binary); },
         "cannot open GONE.ANS: No such file or directory"},
        {"directory", [] { FileOpen(1, "bulls", FileMode::Read); }, "cannot open bulls: Is a directory"},
        {"directory for writing", [] { FileOpen(1, "bulls", FileMode::Write); },
         "cannot open bulls: Is a directory"},
        {"missing directory", [] { FileOpen(1, "nodir\\x.txt", FileMode::Write); },
         "cannot open nodir\\x.txt: No such file or directory"},
        {"channel in use",
         [] {
             // The first open succeeds and the second stops. The name in brackets is the file that
             // already holds the channel.
             FileOpen(1, "door.cfg", FileMode::Read);
             FileOpen(1, "door.cfg", FileMode::Read);
         },
         "cannot open door.cfg: file channel 1 is already open (door.cfg)"},
        {"caller's channel", [] { FileOpen(kRemoteChannel, "door.cfg", FileMode::Read); },
         "cannot open door.cfg: channel 32767 is reserved for the caller's line"},
        {"read from a closed channel", [] { FileReadLine(5); }, "file channel 5 is not open"},
        {"close a closed channel", [] { FileClose(5); }, "file channel 5 is not open"},
        {"write to a closed channel", [] { FileWrite(5, "x", true); }, "file channel 5 is not open"},
        {"length of a closed channel", [] { FileLength(5); }, "file channel 5 is not open"},
        {"write to a file opened for reading",
         [] {
             FileOpen(1, "door.cfg", FileMode::Read);
             FileWrite(1, "x", true);
         },
         "door.cfg: file is not open for writing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(StopMessage(c.call), c.message);
        // Some cases leave channel 1 open, which would make the next open on it fail for the wrong
        // reason.
        FileCloseAll();
    }

    if (geteuid() != 0) {  // root may write anything
        // The stop already comes at the open, not when the text would be written back at the
        // close.
        EXPECT_EQ(StopMessage([] { FileOpen(1, "RO.TXT", FileMode::Write); }),
                  "cannot open RO.TXT: Permission denied");
        EXPECT_EQ(ReadWholeFile("ro.txt"), "keep");
    }
}

TEST_F(FilesTest, ChannelsAreNumberedFromOneAndAllCloseTogether) {
    WriteWholeFile("a", "1");
    FileOpen(kConfigChannel, "a", FileMode::Read);
    // The configuration's channel is outside the ordinary numbering, so with it open the first
    // free number is still 1.
    EXPECT_EQ(FileFreeChannel(), 1);
    FileOpen(1, "a", FileMode::Binary);
    FileOpen(2, "a", FileMode::Binary);
    FileOpen(3, "a", FileMode::Binary);
    EXPECT_EQ(FileFreeChannel(), 4);
    FileClose(2);
    // The lowest free number is handed out again: 2, although 4 is free as well.
    EXPECT_EQ(FileFreeChannel(), 2);
    EXPECT_EQ(FileLength(1), 1);

    FileOpen(2, "b", FileMode::Write);
    FileWrite(2, "written", false);
    SerialOpen(kRemoteChannel, "COM1:38400,N,8,1,DT");
    FileCloseAll();
    EXPECT_FALSE(SerialIsOpen());
    EXPECT_EQ(ReadWholeFile("b"), "written");  // finished, not dropped
    for (int16_t channel : {int16_t(1), int16_t(2), int16_t(3), kConfigChannel}) {
        SCOPED_TRACE(channel);
        // FileLength serves as a probe here, since it makes an error stop on a channel that is not
        // open.
        EXPECT_NE(StopMessage([channel] { FileLength(channel); }), "");
    }

    // The line can be opened again after FileCloseAll, and FileClose on its channel number closes
    // it like a file.
    SerialOpen(kRemoteChannel, "COM1:38400,N,8,1,DT");
    FileClose(kRemoteChannel);
    EXPECT_FALSE(SerialIsOpen());
}
