// The operator's screen: the console model drawn on the terminal through
// ncurses, and the keyboard of that terminal. Internal to the POSIX platform.
#pragma once

#include <string>

// Starts drawing when standard output and input are a terminal; returns
// false and stays headless otherwise. Raw mode: Ctrl-C and Ctrl-\ are keys.
// Called lazily by the first RenderRefresh, RenderRefreshSoon or KeyWaiting,
// so that nothing is drawn before the caller's line is known.
bool RenderStart();
// The caller is on standard input and output: never draw there. Stops the
// renderer if it had started (restoring the terminal) and keeps it headless.
void RenderSuppress();
bool RenderActive();
// Brings the terminal up to date with the console model (only what changed).
// Cheap when nothing changed; called before every wait, delay and end.
void RenderRefresh();
// Like RenderRefresh, but only when the last refresh is older than a few
// milliseconds: called during long output so the screen follows the line.
void RenderRefreshSoon();
// Draws the final state and gives the terminal back as it was.
void RenderStop();
// Async-signal-safe: puts the terminal modes back and leaves the alternate
// screen, for a signal that ends the program.
void RenderEmergencyRestore();
// File descriptor to poll for keys, -1 when headless.
int KeyboardFd();
// Keys the operator typed on an attached console, queued as if typed here;
// what does not fit the queue is dropped, an extended key never in half.
void KeyboardQueueKeys(const std::string& keys);
