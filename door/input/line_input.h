// Reading a line or several lines of text from the caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Length of the key that starts at pos of a key text: an extended key (0 and
// its scan code) and a caller's cursor-key sequence are one key each.
std::size_t InputKeyLength(const std::string& keys, std::size_t pos);
std::string InputLine(const std::string& prompt, int16_t& maxLength, int16_t& endMode,
                      const std::string& allowed, const std::string& filter);
std::string InputText(const std::string& prompt, int16_t& rightMargin, const std::string& prefix,
                      int16_t maxLines, bool emptyLineEnds, const std::string& allowed);
