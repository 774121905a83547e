/*
 * Shows a size-limited text file, pausing by screenful on request.
 */
#pragma once

#include <cstdint>
#include <string>

/* Inclusive: a file of exactly 60000 bytes is still shown. */
constexpr int32_t kMaxShowFileBytes = 60000;
constexpr int kPageLines = 22;

void ShowTextFile(int16_t clearFirst, int16_t paging, const std::string& path);
