#pragma once

#include <cstdint>
#include <string>
#include <vector>

/* Inclusive: a file of exactly 60000 bytes is still shown. */
constexpr int32_t kMaxShowFileBytes = 60000;
constexpr int kPageLines = 22;

void ShowTextFile(int16_t clearFirst, int16_t paging, const std::string& path);
// Shows lines[1] onward (lines[0] is not shown), pausing every 22 lines.
void ShowLines(int16_t lineEnd, bool pause, const std::vector<std::string>& lines);
