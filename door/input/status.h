// The two status rows at the bottom of the operator's console.
#pragma once

#include <string>

std::string PadField(const std::string& text, int width);
void DrawStatusLine();
void ClearScreen();
