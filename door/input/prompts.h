#pragma once

#include <string>

// The paging prompt: returns "\r", "s" or "S".
std::string MorePause();
void WaitForKey(const std::string& prompt);
