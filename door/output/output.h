// The one road by which text reaches the caller and the operator's console.
#pragma once

#include <cstdint>
#include <string>

// Any non-zero lineEnd appends CrLf to this call's copy of the text.
void PrintText(int16_t lineEnd, std::string text);
// PrintText for a prompt the door then waits at: the caller gets it in one
// write, never the first part now and the rest later.
void PrintPrompt(const std::string& prompt);
void SendToCaller(int16_t lineEnd, std::string text);
void PrintLocal(int16_t lineEnd, std::string text);
int16_t SerialCarrier(int16_t port);  // -1 carrier present, 0 absent
void DiscardInput();
// Reads the operator's keys while output waits for the caller: F5 ends the
// session as at a prompt; every other key is kept, in order, for the next poll.
void WatchKick();
