// Key input: one non-blocking poll of the operator's keyboard and the caller's
// line, with the F5 kick, the carrier test and the time and inactivity limits.
#pragma once

#include <string>

std::string GetKeys();
std::string GetRemoteKeys();
std::string GetLocalKeys();
void CheckTime();
// Reads the operator's keys while output waits for the caller: F5 ends the
// session as at a prompt; every other key is kept, in order, for the next poll.
void WatchKick();
// The time half of CheckTime: lowers MinutesLeft and redraws the status line
// when a minute has gone; true when the caller's time is used up.
bool CheckTimeLeft();
// Milliseconds until CheckTimeLeft can next come out differently (the next
// minute of MinutesLeft), at most a minute.
int32_t MsToNextTimeLeftCheck();
// Polls with GetKeys until it returns keys, resting in the platform's wait
// between polls so that a door at a prompt uses no CPU.
std::string AwaitKeys();
