// What a caller receives around the prompts, byte for byte: the colours the
// door sets, the two prompts in colour and plain, and how each is erased.
#pragma once

#include <string>

inline const std::string kEsc = "\x1b";
inline const std::string kReset = kEsc + "[0m";
inline const std::string kWhite = kEsc + "[1;37;40m";
inline const std::string kGrey = kEsc + "[0;37;40m";
inline const std::string kDarkGrey = kEsc + "[1;30;40m";
inline const std::string kColourMore = kReset + "[" + kWhite + "S" + kReset + "]" + kWhite + "top, " +
                                       kReset + "[" + kWhite + "ENTER" + kReset + "]" + kWhite + " for More";
inline const std::string kPlainMore = "[S]top, [ENTER] for More";
inline const std::string kColourPressKey = kGrey + "[" + kWhite + "Press a key" + kGrey + "]";
inline const std::string kPlainPressKey = "[Press a key]";
// The more-prompt's row blanked and the cursor back at its start.
inline const std::string kMoreErase = "\r" + std::string(79, ' ') + "\r";
// "[Press a key]" backed over, blanked and backed over again.
inline const std::string kKeyErase = std::string(13, '\b') + std::string(13, ' ') + std::string(13, '\b');
