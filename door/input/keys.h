// Key input: one non-blocking poll of the operator's keyboard and the caller's
// line, with the F5 kick, the carrier test and the time and inactivity limits.
#pragma once

#include <cstdint>
#include <string>

std::string GetKeys();
std::string GetRemoteKeys();
std::string GetLocalKeys();
void CheckTime();
// Polls with GetKeys until it returns keys, resting in the platform's wait
// between polls so that a door at a prompt uses no CPU.
std::string AwaitKeys();
