// Whole files and runs of text as byte strings, for tests that set up or
// check what a program reads and writes.
#pragma once

#include <string>

// The file's bytes; "" when it is missing or cannot be read.
std::string ReadWholeFile(const std::string& path);
// Replaces the file with exactly these bytes.
void WriteWholeFile(const std::string& path, const std::string& bytes);

inline std::string Blanks(int n) { return std::string(n, ' '); }
