// What the program's ends and the channel numbers need from the file
// channels beyond the public operations. Internal to the platform.
#pragma once

#include <cstdint>
#include <string>

// The path a DOS-style name opens: backslashes become slashes, and each part
// that does not exist exactly is matched without regard to case.
std::string FileResolvePath(const std::string& dosPath);
// Closes one file channel (a write-mode file gets its new text);
// an error stop when the channel is not open.
void FileCloseChannel(int16_t channel);
// Closes every file channel, finishing each as FileCloseChannel does.
void FileCloseChannels();
// Closes every file without writing back any file still being written, so
// a run that stops on an error leaves the old contents in place.
void FileAbandonAll();
