// One open file channel, as the POSIX file modules share it.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

#include "platform/file_lines.h"
#include "platform/platform.h"

struct FileChannel {
    FileMode mode = FileMode::Read;
    std::string name;  // as the door gave it, for messages
    std::string path;  // what it opened
    int fd = -1;
    // Reading.
    FileLineBuffer lines;
    off_t readOffset = 0;
    // Writing: the temporary file that replaces path at close.
    int tempSlot = -1;
    bool failed = false;  // a write failed: the old file must stay
};

std::string FileErrorText(int error);
[[noreturn]] void FileCannotOpen(const std::string& name, const std::string& reason);
// Writes every byte, going on after interruptions; false with errno set.
bool FileWriteAll(int fd, const char* data, size_t size);
std::string FileBaseName(const std::string& path);

// Write mode: opens what will take the old file's place at close.
void FileStartReplacement(FileChannel& ch);
// Closes a write-mode channel; the new text takes the old file's place unless
// commit is false or a write failed.
void FileFinishReplacement(FileChannel& ch, bool commit);

// Append mode: opens path at its end, cut at an end mark near the end.
// Returns 0 and the descriptor, or the error.
int FileOpenForAppend(const std::string& path, int& fd);
