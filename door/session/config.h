#pragma once

#include <string>

// Reads the library's seven configuration lines into the session, or marks
// the session local when the layout or the speed is not acceptable. The file
// stays open on the configuration channel for NextConfigLine.
void ReadConfig(const std::string& path);
