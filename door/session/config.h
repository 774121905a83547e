#pragma once

#include <string>

// The configuration lines that belong to the library; the door program's own
// follow them.
constexpr int kConfigLineCount = 7;

// Reads the library's seven configuration lines into the session, or marks
// the session local when the layout or the speed is not acceptable. The file
// stays open on the configuration channel for NextConfigLine.
void ReadConfig(const std::string& path);
