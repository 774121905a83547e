// Builders of the ANSI sequences sent to the caller; each gives "" when the
// caller's terminal does not take ANSI (AnsiChoose then gives the plain text).
#pragma once

#include <cstdint>
#include <string>

std::string AnsiReset();
std::string AnsiColor(int16_t fg, int16_t bg);
std::string AnsiBlink();
std::string AnsiLocate(int16_t row, int16_t col);
std::string AnsiSaveCursor();
std::string AnsiRestoreCursor();
std::string AnsiUp(int16_t n);
std::string AnsiDown(int16_t n);
std::string AnsiRight(int16_t n);
std::string AnsiLeft(int16_t n);
std::string AnsiChoose(const std::string& ansiText, const std::string& plainText);
