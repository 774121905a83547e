// The four drop-file layouts a host BBS may write for the door.
#pragma once

#include <string>

void ReadDropLayout1();
void WriteDropLayout1();
void ReadDropLayout2();
void WriteDropLayout2();
void ReadDropLayout3();
void WriteDropLayout3();
// DOOR32.SYS, 11 lines.
void ReadDropLayout4();
void WriteDropLayout4();

// Capitalises the first letter of each blank-separated word and lowers the rest.
std::string ProperCase(const std::string& text);
// The time rule the three readers share: the drop file's minutes left lower
// the configured limit, or set it when the configuration gave none.
void DropApplyMinutes(double minutesLeft);
