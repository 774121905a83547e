// The operator's screen: the console model drawn on the terminal through
// ncurses, and the keyboard of that terminal. Internal to the POSIX platform.
//
// The door never blocks on the operator's terminal. ncurses draws into a
// pipe; the renderer hands the bytes on to the terminal without blocking and
// draws no new frame while the terminal still owes room for the last one, so
// a terminal that stops reading holds back at most one frame and, once it
// reads again, gets the screen as it is by then. A terminal that hangs up is
// left alone: the door carries on headless.
#pragma once

#include <poll.h>

#include <string>

#include "platform/posix/screen/screen_state.h"

// Starts drawing when standard output and input are a terminal and no
// headless run was chosen; returns false and stays headless otherwise.
// Raw mode: Ctrl-C and Ctrl-\ are keys.
// Called lazily by the first RenderRefresh, RenderRefreshSoon or KeyWaiting,
// so that nothing is drawn before the caller's line is known.
bool RenderStart();
// The caller is on standard input and output: never draw there. Stops the
// renderer if it had started (restoring the terminal) and keeps it headless.
void RenderSuppress();
// Whether the door was asked never to draw the operator's screen on its own
// terminal: ConsoleSetHeadless, or DOOR_HEADLESS=1 (0 or empty: drawn where it
// can be; any other value is an error stop). Its console is then served to
// doorconsole only. PlatformStart asks first, so that a bad value stops the
// door before anything is sent.
bool RenderHeadlessChosen();
// Brings the terminal up to date with the console model (only what changed).
// Cheap when nothing changed; called before every wait, delay and end.
// Never waits: while the terminal has not taken the last frame, the frame
// is owed and drawn once it has.
void RenderRefresh();
// Like RenderRefresh, but only when the last refresh is older than a few
// milliseconds: called during long output so the screen follows the line.
void RenderRefreshSoon();
// Draws the final state and gives the terminal back as it was, waiting at
// most a few milliseconds for a terminal that does not read.
void RenderStop();
// Async-signal-safe: puts the terminal modes back and leaves the alternate
// screen, for a signal that ends the program. Never blocks.
void RenderEmergencyRestore();
// Async-signal-safe: the terminal changed size (SIGWINCH); the next refresh
// takes the new size and draws the whole screen again.
void RenderNoteResize();
// Async-signal-safe, for a hang-up signal: whether the operator's terminal
// (the one the screen was drawn on) has hung up, which is then where the
// signal came from. Of the signals other programs send, only the first is
// put down to it (the shell relaying the hang-up): a later one is not that
// terminal's. Those the kernel sends always are.
bool RenderTakeTerminalHangUp(bool fromKernel);
// Teaches the keyboard the function-key sequences of the common terminals
// that the terminal type does not list (key_fallbacks.cpp); after keypad
// mode is on.
void KeyboardAddFallbacks();
// File descriptor to poll for keys, -1 when headless.
int KeyboardFd();

// Has the screen take its part in every wait of the door (PlatformStart
// calls it): the frame owed sent as the terminal takes it, the screen
// brought up to date at the start of each wait.
void RenderArm();
// What a wait polls for the screen: room on the terminal while output is
// owed. Fills at most kRenderPollMax entries and returns how many (0 when
// headless).
constexpr int kRenderPollMax = 1;
int RenderPollFds(pollfd* fds);
// After the poll, with the entries RenderPollFds filled and their revents:
// a hang-up makes the door headless, room on the screen sends what is owed.
void RenderPollDone(const pollfd* fds, int count);
// The operator's terminal has hung up (or fails every write): nothing more
// is drawn on it or read from it, and the door carries on without a screen.
void RenderForgetTerminal();
// What the program does then, unless the run is ending anyway (the
// program's start sets it).
extern void (*RenderOnTerminalGone)();

// Has the keyboard take its part in every wait of the door (PlatformStart
// calls it): a key ends a wait that is for keys.
void KeyboardArm();
// What the platform's wait found on that descriptor.
void KeyboardWaitDone(bool readable);
