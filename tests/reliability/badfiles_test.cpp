// The files sysops and host systems get wrong: missing, unreadable, a
// directory in a file's place, binary garbage, far too short, every kind of
// line end, the bulletin size limit, a stray end-of-file mark. Each run of
// the bulletin door either goes on as its rules say or ends in one clear
// line naming the file; none crashes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>

#include "bulletin/bulletin.h"
#include "door/door.h"
#include "platform/fake/fake_platform.h"
#include "tests/support/files_text.h"
#include "tests/support/scratch_dir.h"

namespace {

constexpr uid_t kNobody = 65534;

std::string Lines(const std::vector<std::string>& lines, const std::string& end = "\r\n") {
    std::string text;
    for (const std::string& line : lines) text += line + end;
    return text;
}

std::vector<std::string> ConfigLines() {
    return {"caller.drp", "1", "1", "4", "38400", "5", "60", "news.ans", "news.txt", "N", "0"};
}

std::vector<std::string> DropLines() {
    std::vector<std::string> lines(kDrop1LineCount, "0");
    lines[0] = "COM1:";
    lines[1] = "38400";
    lines[9] = "ANN SMITH";
    lines[10] = "Bramble Creek";
    lines[18] = "45";
    lines[19] = "GR";
    return lines;
}

// Bytes of every value but the given ones, from a fixed seed.
std::string Garbage(size_t size, const std::string& without, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes;
    while (bytes.size() < size) {
        char byte = static_cast<char>(random() & 0xFF);
        if (without.find(byte) == std::string::npos) bytes += byte;
    }
    return bytes;
}

const std::string kNewsLast = "LAST LINE OF THE NEWS";
const std::string kAnsiLast = "LAST LINE IN COLOUR";

// A normal installation: the configuration, a 52-line drop file for an ANSI
// caller on COM1 with 45 minutes, a colour and a plain bulletin.
void Standard() {
    WriteWholeFile("door.cfg", Lines(ConfigLines()));
    WriteWholeFile("caller.drp", Lines(DropLines()));
    WriteWholeFile("news.ans", "\x1b[1;33mNews\x1b[0m\r\n" + kAnsiLast + "\r\n");
    WriteWholeFile("news.txt", "News\r\n" + kNewsLast + "\r\n");
}

struct Outcome {
    bool stopped = false;  // an error stop
    std::string message;   // its message
    int exitCode = -1;
    bool local = false;
    std::string userName;
    int minutesLeft = 0;
    std::string sent;  // everything the caller received
    std::vector<std::string> warnings;
    std::string notes;  // what a sysop without the screen is told, one line each
};

// The bulletin door's run from a fresh start, in the current directory, with
// a key pressed a minute in.
Outcome RunDoor() {
    FakeReset();
    DoorSession = DoorSessionRecord{};
    FakeSetCommandTail("door.cfg");
    FakeKey("x", FakeNowMs() + 60000);
    Outcome outcome;
    try {
        BulletinRun();
    } catch (const FakeExit& end) {
        outcome.exitCode = end.code;
    } catch (const FakeErrorStop& stop) {
        outcome.stopped = true;
        outcome.message = stop.message;
    }
    outcome.local = DoorSession.LocalMode;
    outcome.userName = DoorSession.UserName;
    outcome.minutesLeft = DoorSession.MinutesLeft;
    outcome.sent = FakeSerialOutput();
    outcome.warnings = FakeWarnings();
    for (const std::string& note : FakeNotes()) outcome.notes += note + "\n";
    return outcome;
}

// The same run in a child process that has given up root, for files that
// only an ordinary user cannot read or write.
Outcome RunDoorAsNobody() {
    int result[2];
    if (pipe(result) != 0) return {};
    pid_t pid = fork();
    if (pid == 0) {
        close(result[0]);
        if (getuid() == 0 && (setgid(kNobody) != 0 || setuid(kNobody) != 0)) _exit(2);
        Outcome o = RunDoor();
        std::ostringstream out;
        out << o.stopped << '\n'
            << o.exitCode << '\n'
            << o.local << '\n'
            << o.minutesLeft << '\n'
            << o.message.size() << '\n'
            << o.message << o.userName.size() << '\n'
            << o.userName << o.sent.size() << '\n'
            << o.sent << o.notes.size() << '\n'
            << o.notes << o.warnings.size() << '\n';
        for (const std::string& w : o.warnings) out << w.size() << '\n' << w;
        std::string text = out.str();
        (void)!write(result[1], text.data(), text.size());
        _exit(0);
    }
    close(result[1]);
    std::string text;
    char chunk[4096];
    for (ssize_t n; (n = read(result[0], chunk, sizeof chunk)) > 0;)
        text.append(chunk, static_cast<size_t>(n));
    close(result[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    Outcome o;
    std::istringstream in(text);
    auto field = [&in] {
        size_t size = 0;
        in >> size;
        in.get();
        std::string value(size, '\0');
        in.read(value.data(), static_cast<std::streamsize>(size));
        return value;
    };
    in >> o.stopped >> o.exitCode >> o.local >> o.minutesLeft;
    o.message = field();
    o.userName = field();
    o.sent = field();
    o.notes = field();
    size_t warnings = 0;
    in >> warnings;
    for (size_t i = 0; i < warnings; ++i) o.warnings.push_back(field());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the unprivileged run did not finish";
    return o;
}

enum class Expect {
    Shown,       // remote session, the named bulletin line reached the caller
    NotShown,    // remote session, exit 0, that line never sent
    Local,       // a local session, exit 0
    StopNaming,  // an error stop whose one line names the file
};

struct BadFile {
    const char* name;
    std::function<void()> setup;  // after the standard installation
    Expect expect;
    std::string detail;  // the bulletin line, or the file the stop names
    bool unprivileged = false;
};

void Check(const BadFile& c, const Outcome& o) {
    switch (c.expect) {
        case Expect::Shown:
        case Expect::NotShown:
            EXPECT_FALSE(o.stopped) << o.message;
            EXPECT_EQ(o.exitCode, 0);
            EXPECT_FALSE(o.local);
            EXPECT_EQ(o.sent.find(c.detail) != std::string::npos, c.expect == Expect::Shown) << o.sent;
            break;
        case Expect::Local:
            EXPECT_FALSE(o.stopped) << o.message;
            EXPECT_EQ(o.exitCode, 0);
            EXPECT_TRUE(o.local);
            EXPECT_EQ(o.userName, "Sysop");
            // The one line that tells a sysop without the screen why.
            EXPECT_EQ(std::count(o.notes.begin(), o.notes.end(), '\n'), 1) << o.notes;
            EXPECT_NE(o.notes.find(c.detail), std::string::npos) << o.notes;
            break;
        case Expect::StopNaming:
            ASSERT_TRUE(o.stopped) << "exit " << o.exitCode;
            EXPECT_NE(o.message.find(c.detail), std::string::npos)
                << "the message names another file: " << o.message;
            EXPECT_EQ(o.message.find('\n'), std::string::npos) << "more than one line: " << o.message;
            break;
    }
}

class BadFilesTest : public ScratchDirTest {
   protected:
    void SetUp() override {
        EnterEmptyDir();
        chmod(dir_.c_str(), 0777);  // the unprivileged runs work in it too
    }
    void TearDown() override {
        FakeReset();
        LeaveDir();
    }
    void RunTable(const std::vector<BadFile>& cases) {
        for (const BadFile& c : cases) {
            SCOPED_TRACE(c.name);
            for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
                std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all);
                std::filesystem::remove_all(entry.path());
            }
            Standard();
            c.setup();
            for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_))
                if (c.unprivileged) chown(entry.path().c_str(), kNobody, kNobody);
            Check(c, c.unprivileged ? RunDoorAsNobody() : RunDoor());
        }
    }
};

TEST_F(BadFilesTest, ConfigurationFiles) {
    RunTable({
        {"missing", [] { std::filesystem::remove("door.cfg"); }, Expect::Local, ""},
        {"a directory of that name",
         [] {
             std::filesystem::remove("door.cfg");
             std::filesystem::create_directory("door.cfg");
         },
         Expect::Local, ""},
        {"empty", [] { WriteWholeFile("door.cfg", ""); }, Expect::Local, ""},
        {"far too short", [] { WriteWholeFile("door.cfg", "caller.drp\r\n1\r\n1\r\n"); }, Expect::StopNaming,
         "door.cfg"},
        {"one long line of garbage", [] { WriteWholeFile("door.cfg", Garbage(5000, "\r\n\x1a", 1)); },
         Expect::StopNaming, "door.cfg"},
        {"lines of garbage",
         [] {
             std::vector<std::string> lines;
             for (unsigned i = 0; i < 20; ++i) lines.push_back(Garbage(40, "\r\n\x1a", 100 + i));
             WriteWholeFile("door.cfg", Lines(lines));
         },
         Expect::Local, ""},
        {"an end-of-file mark before line 7",
         [] {
             std::string text = Lines(ConfigLines());
             WriteWholeFile("door.cfg", text.insert(text.find("38400"), "\x1a"));
         },
         Expect::StopNaming, "door.cfg"},
        // After line 7 the mark ends the bulletin door's settings: no plain
        // bulletin, no paging, no delay; the ANSI caller still gets colour.
        {"an end-of-file mark in the door's settings",
         [] {
             std::string text = Lines(ConfigLines());
             WriteWholeFile("door.cfg", text.insert(text.find("news.txt"), "\x1a"));
         },
         Expect::Shown, kAnsiLast},
        {"CR-only line ends", [] { WriteWholeFile("door.cfg", Lines(ConfigLines(), "\r")); }, Expect::Shown,
         kAnsiLast},
        {"LF-only line ends", [] { WriteWholeFile("door.cfg", Lines(ConfigLines(), "\n")); }, Expect::Shown,
         kAnsiLast},
        // A file with any carriage return keeps a lone line feed inside its
        // line: two lines merged this way leave the file one line short.
        {"mixed line ends",
         [] {
             std::vector<std::string> lines = ConfigLines();
             WriteWholeFile("door.cfg", Lines({lines.begin(), lines.begin() + 5}) + "5\n60\r\n");
         },
         Expect::StopNaming, "door.cfg"},
        {"saved with a byte-order mark",
         [] { WriteWholeFile("door.cfg", "\xEF\xBB\xBF" + Lines(ConfigLines())); }, Expect::Local, ""},
        // Another user's file the door may not read is not used, like a missing one.
        {"unreadable", [] { chmod("door.cfg", 0); }, Expect::Local,
         "door.cfg: cannot be read: Permission denied", true},
    });
}

TEST_F(BadFilesTest, DropFiles) {
    RunTable({
        {"missing", [] { std::filesystem::remove("caller.drp"); }, Expect::Local, ""},
        {"a directory of that name",
         [] {
             std::filesystem::remove("caller.drp");
             std::filesystem::create_directory("caller.drp");
         },
         Expect::Local, ""},
        {"empty, as a host that crashed leaves it", [] { WriteWholeFile("caller.drp", ""); }, Expect::Local,
         ""},
        {"a trailing blank after its name in the configuration",
         [] {
             std::vector<std::string> lines = ConfigLines();
             lines[0] += " ";
             WriteWholeFile("door.cfg", Lines(lines));
         },
         Expect::Local, ""},
        {"far too short", [] { WriteWholeFile("caller.drp", "COM1:\r\n38400\r\nANN\r\n"); },
         Expect::StopNaming, "caller.drp"},
        {"an end-of-file mark at line 30",
         [] {
             std::vector<std::string> lines = DropLines();
             lines[29] = "\x1a" + lines[29];
             WriteWholeFile("caller.drp", Lines(lines));
         },
         Expect::StopNaming, "caller.drp"},
        {"an end-of-file mark after the last line",
         [] { WriteWholeFile("caller.drp", Lines(DropLines()) + "\x1azzz"); }, Expect::Shown, kAnsiLast},
        {"garbage in every line but the port",
         [] {
             std::vector<std::string> lines;
             for (unsigned i = 0; i < 60; ++i) lines.push_back(Garbage(50, "\r\n\x1a", 200 + i));
             lines[0] = "COM1:";
             WriteWholeFile("caller.drp", Lines(lines));
         },
         Expect::Shown, kNewsLast},  // no "GR": the plain bulletin
        {"CR-only line ends", [] { WriteWholeFile("caller.drp", Lines(DropLines(), "\r")); }, Expect::Shown,
         kAnsiLast},
        {"LF-only line ends", [] { WriteWholeFile("caller.drp", Lines(DropLines(), "\n")); }, Expect::Shown,
         kAnsiLast},
        {"mixed line ends",
         [] {
             std::vector<std::string> lines = DropLines();
             WriteWholeFile("caller.drp", Lines({lines.begin(), lines.begin() + 40}) +
                                              Lines({lines.begin() + 40, lines.end()}, "\n"));
         },
         Expect::StopNaming, "caller.drp"},
        {"unreadable", [] { chmod("caller.drp", 0); }, Expect::Local,
         "caller.drp named in door.cfg: cannot be read: Permission denied", true},
    });
}

TEST_F(BadFilesTest, Bulletins) {
    const auto sized = [](size_t size) {
        std::string text = "News\r\n";
        std::string last = kNewsLast + "\r\n";
        text += std::string(size - text.size() - last.size() - 2, '=') + "\r\n" + last;
        return text;
    };
    RunTable({
        {"exactly 60000 bytes",
         [&] {
             std::filesystem::remove("news.ans");
             WriteWholeFile("news.txt", sized(60000));
         },
         Expect::Shown, kNewsLast},
        {"60001 bytes",
         [&] {
             std::filesystem::remove("news.ans");
             WriteWholeFile("news.txt", sized(60001));
         },
         Expect::NotShown, kNewsLast},
        {"colour bulletin missing", [] { std::filesystem::remove("news.ans"); }, Expect::Shown, kNewsLast},
        {"colour bulletin a directory",
         [] {
             std::filesystem::remove("news.ans");
             std::filesystem::create_directory("news.ans");
         },
         Expect::Shown, kNewsLast},
        {"colour bulletin empty", [] { WriteWholeFile("news.ans", ""); }, Expect::Shown, kNewsLast},
        {"an end-of-file mark in the middle",
         [] {
             std::filesystem::remove("news.ans");
             WriteWholeFile("news.txt", "News\r\n\x1a" + kNewsLast + "\r\n");
         },
         Expect::NotShown, kNewsLast},
        {"binary garbage",
         [] { WriteWholeFile("news.ans", Garbage(20000, "\x1a", 7) + "\r\n" + kAnsiLast + "\r\n"); },
         Expect::Shown, kAnsiLast},
        {"LF-only line ends",
         [] {
             std::filesystem::remove("news.ans");
             WriteWholeFile("news.txt", "News\n" + kNewsLast + "\n");
         },
         Expect::Shown, kNewsLast + "\r\n"},
        {"unreadable colour bulletin: the plain one instead", [] { chmod("news.ans", 0); }, Expect::Shown,
         kNewsLast, true},
        {"unreadable plain bulletin: none",
         [] {
             std::filesystem::remove("news.ans");
             chmod("news.txt", 0);
         },
         Expect::NotShown, kNewsLast, true},
    });
}

// The error log written to by the abnormal ends. One that cannot be written
// costs the record only: the operator gets one line naming the log, and the
// run still ends with 0 after the time-up message.
TEST_F(BadFilesTest, ErrorLogThatCannotBeWritten) {
    struct LogCase {
        const char* name;
        std::function<void()> setup;
        bool unprivileged;
    };
    const std::vector<LogCase> cases = {
        {"a directory of that name", [] { std::filesystem::create_directory("error.log"); }, false},
        {"read-only",
         [] {
             WriteWholeFile("error.log", "");
             chmod("error.log", 0444);
         },
         true},
    };
    for (const LogCase& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& entry : std::filesystem::directory_iterator(dir_))
            std::filesystem::remove_all(entry.path());
        Standard();
        std::vector<std::string> lines = DropLines();
        lines[18] = "0";  // no time left: the first poll ends the run
        WriteWholeFile("caller.drp", Lines(lines));
        c.setup();
        if (c.unprivileged)
            for (const auto& entry : std::filesystem::directory_iterator(dir_))
                chown(entry.path().c_str(), kNobody, kNobody);
        Outcome o = c.unprivileged ? RunDoorAsNobody() : RunDoor();
        EXPECT_FALSE(o.stopped) << o.message;
        EXPECT_EQ(o.exitCode, 0);
        EXPECT_NE(o.sent.find("You're outta time for today!"), std::string::npos);
        ASSERT_EQ(o.warnings.size(), 1u);
        EXPECT_NE(o.warnings[0].find("error.log"), std::string::npos) << o.warnings[0];
    }
}

}  // namespace
