// The two status rows at the bottom of the operator's console, and the
// minutes left that they show.
#pragma once

#include <cstdint>
#include <string>

std::string PadField(const std::string& text, int width);
void DrawStatusLine();

// The time half of CheckTime, at the door's clock reading now: lowers
// MinutesLeft and redraws the status line when a minute has gone; true when
// the caller's time is used up.
bool CheckTimeLeftAt(int32_t now);
bool CheckTimeLeft();
// Milliseconds until CheckTimeLeft can next come out differently (the next
// minute of MinutesLeft), at most a minute.
int32_t MsToNextTimeLeftCheck();
