// The local ANSI interpreter: carries out on the operator's console the
// control sequences that the caller's terminal interprets itself.
#pragma once

#include <cstdint>
#include <string>

void LocalPutChar(char ch);
// seq is the sequence without its leading ESC "[": parameters and final letter.
void LocalAnsiCommand(const std::string& seq);
std::string StripAnsi(const std::string& text);
int16_t CurrentFg();
int16_t CurrentBg();
int16_t CurrentBlink();  // -1 blinking, 0 not
