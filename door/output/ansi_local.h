// The local ANSI interpreter: carries out on the operator's console the
// control sequences that the caller's terminal interprets itself.
#pragma once

#include <cstdint>
#include <string>

void LocalPutChar(char ch);
// Text for the operator's console alone, through the interpreter; any non-zero
// lineEnd appends CrLf to this call's copy of the text.
void PrintLocal(int16_t lineEnd, std::string text);
// seq is the sequence without its leading ESC "[": parameters and final letter.
void LocalAnsiCommand(const std::string& seq);
std::string StripAnsi(const std::string& text);
int16_t CurrentFg();
int16_t CurrentBg();
int16_t CurrentBlink();  // -1 blinking, 0 not
