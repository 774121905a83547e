// The ends of a door program as either platform carries them out: a table of
// small programs that end in the middle of something, and what each must
// leave behind. The scripted platform and the POSIX one run the same table
// (tests/platform/program/program_end_test.cpp and program_end_posix_test.cpp), so a test that passes
// on the first cannot hide a different end on the second.
#pragma once

#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "door/door.h"
#include "tests/support/console_text.h"
#include "tests/support/files_text.h"

// What an end leaves: the exit status, standard error, every file in the
// working directory with its bytes, and whether the console shows a text.
struct EndOutcome {
    int exitCode = -1;
    std::string standardError;
    std::map<std::string, std::string> files;
    bool consoleShows = false;
};

struct EndCase {
    const char* name;
    // Files in the working directory before the program runs.
    std::map<std::string, std::string> before;
    // The program: it must end, never return.
    void (*run)();
    // The line the console and standard error must show.
    const char* message;
    int exitCode;
    std::map<std::string, std::string> after;
};

// The drop file of a caller, layout 1, as the host wrote it.
inline std::string EndCaseDropFile() {
    std::string text;
    for (int line = 1; line <= kDrop1LineCount; ++line)
        text += (line == 1 ? std::string("COM1:") : line == 10 ? "JANE CALLER" : "0") + std::string("\r\n");
    return text;
}

// A file may grow to 64 bytes, and writing past that fails (the signal that
// would end the program is ignored, as a disk that fills up sends none).
inline void EndCaseLimitFileSize() {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {64, RLIM_INFINITY};
    setrlimit(RLIMIT_FSIZE, &limit);
}

inline const std::vector<EndCase>& EndCases() {
    static const std::vector<EndCase> cases = {
        {"error stop while a file is being written: the old contents stay",
         {{"notes.txt", "old notes\r\n"}, {"short.txt", "one line\r\n"}},
         [] {
             FileOpen(1, "notes.txt", FileMode::Write);
             FileWrite(1, "new notes, half written", true);
             FileOpen(2, "short.txt", FileMode::Read);
             FileReadLine(2);
             FileReadLine(2);  // past the end: an error stop
         },
         "short.txt",
         1,
         {{"notes.txt", "old notes\r\n"}, {"short.txt", "one line\r\n"}}},
        {"error stop during the write-back of the drop file: the host's file stays",
         {{"door.sys", EndCaseDropFile()}},
         [] {
             DoorSession.DropFilePath = "door.sys";
             DoorSession.DropLayout = 1;
             ReadDropFile();
             DoorSession.Drop1Lines[10] = "WRITTEN BACK";
             EndCaseLimitFileSize();
             WriteDropFile();  // the disk fills up half-way: an error stop
         },
         "door.sys",
         1,
         {{"door.sys", EndCaseDropFile()}}},
        {"orderly end after a warning: the warning shown, the files committed",
         {{"notes.txt", "old notes\r\n"}},
         [] {
             std::filesystem::create_directory("error.log");  // the log cannot be written
             DoorSession.UserName = "Jane Caller";
             FileOpen(1, "notes.txt", FileMode::Write);
             FileWrite(1, "new notes", true);
             CarrierLost();  // logs (and warns), then ends with 0
         },
         "cannot write the record to error.log",
         0,
         {{"notes.txt", "new notes\r\n"}, {"error.log", "(directory)"}}},
    };
    return cases;
}

// The files in the working directory; a directory reads "(directory)".
inline std::map<std::string, std::string> EndCaseFiles() {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(".")) {
        std::string name = entry.path().filename().string();
        files[name] = entry.is_directory() ? "(directory)" : ReadWholeFile(name);
    }
    return files;
}

inline bool EndCaseConsoleShows(const std::string& text) {
    for (int row = 1; row <= kConsoleRows; ++row)
        if (ConsoleRowText(row).find(text) != std::string::npos) return true;
    return false;
}

inline void EndCaseSetUp(const EndCase& c) {
    DoorSession = DoorSessionRecord{};
    for (const auto& [name, bytes] : c.before) WriteWholeFile(name, bytes);
}

// What every platform must show for the case.
inline void ExpectEndOutcome(const EndCase& c, const EndOutcome& o) {
    EXPECT_EQ(o.exitCode, c.exitCode);
    EXPECT_EQ(o.files, c.after) << "files left behind";
    EXPECT_NE(o.standardError.find(c.message), std::string::npos) << o.standardError;
    // The end's own line, whole; an abnormal end's note may come before it.
    std::size_t at = o.standardError.find(c.message);
    std::size_t lineEnd = o.standardError.find('\n', at);
    EXPECT_TRUE(at != std::string::npos && lineEnd == o.standardError.size() - 1)
        << "one line: " << o.standardError;
    EXPECT_TRUE(o.consoleShows) << "the console shows it";
}
