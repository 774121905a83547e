// The one road by which text reaches the caller, shown on the operator's console
// as it goes (PrintLocal, in ansi_local.h, is the console alone), and the
// ends the clock forces.
#pragma once

#include <cstdint>
#include <string>

// Any non-zero lineEnd appends CrLf to this call's copy of the text.
void PrintText(int16_t lineEnd, std::string text);
// PrintText for a prompt the door then waits at: the caller gets it in one
// write, never the first part now and the rest later.
void PrintPrompt(const std::string& prompt);
void SendToCaller(int16_t lineEnd, std::string text);
// Clears the caller's screen and the operator's text window, and redraws the
// status rows.
void ClearScreen();
int16_t SerialCarrier(int16_t port);  // -1 carrier present, 0 absent
void DiscardInput();
// Reads the operator's keys while output waits for the caller: F5 ends the
// session as at a prompt; every other key is kept, in order, for the next poll.
void WatchKick();

// The two ends the clock forces: the caller is told why, the end is logged,
// and the line is let go. They print through PrintText, which may itself have
// to force one (the time running out while a write waits for a caller who
// stopped reading). Neither returns.
[[noreturn]] void TimeExpired();
[[noreturn]] void IdleExpired();
