// One open file channel, and what the POSIX file modules share.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

#include "platform/files/file_lines.h"
#include "platform/platform.h"

struct FileChannel {
    FileMode mode = FileMode::Read;
    std::string name;  // as the door gave it, for messages
    std::string path;  // what it opened
    int fd = -1;
    // Reading.
    FileLineBuffer lines;
    off_t readOffset = 0;
    // Write mode: the new text, written over the file at close.
    std::string pending;
    bool created = false;  // the open made the file
    bool failed = false;   // the program stopped while writing: the old text stays
};

// What every module stands on (file_basics.cpp). The modules call down only:
// the basics, the guard, the paths, append and write-back, and the channel
// table (file_channels.cpp) above them all.
std::string FileErrorText(int error);
// Writes every byte, going on after interruptions; false with errno set.
bool FileWriteAll(int fd, const char* data, size_t size);
std::string FileBaseName(const std::string& path);
// The folder holding path: "." for a bare name.
std::string FileFolderOf(const std::string& path);
// Whether an open failed for want of a resource or through a fault of the
// system (descriptors, memory, an I/O error, a full disk), not because the
// file is missing or may not be opened.
bool FileFailureIsFault(int error);
// Set while the door only looks (FileSetLookOnly): nothing on disk changes.
bool FileIsLookOnly();

// Opens a file the door writes with open's flags (file_guard.cpp). A symbolic
// link is followed only when the door's user or the folder's owner made it
// or no other user can write the folder; only a regular file is opened, and
// a FIFO never blocks the open. False with the reason in error, and errno the
// failing call's error (0 when the door itself refused the file).
bool FileOpenToWrite(const std::string& path, int flags, int& fd, std::string& error);

// Write mode (file_writeback.cpp): opens the file to be written back at
// close, creating it when missing. False with the reason in error.
bool FileStartWriteBack(FileChannel& ch, std::string& error);
// Closes a write-mode channel; the new text goes into the file unless commit
// is false.
void FileFinishWriteBack(FileChannel& ch, bool commit);
// Puts back the old text of a write-back that was cut off before it ended.
void FileRecoverWriteBack(const std::string& path);

// Append mode (file_append.cpp): opens path at its end, cut at an end mark
// near the end.
bool FileOpenForAppend(const std::string& path, int& fd, std::string& error);
