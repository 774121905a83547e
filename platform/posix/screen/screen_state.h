// Where the operator's screen is drawn, which the keyboard, the attached
// console and the program ask about without drawing anything, and what
// sounds its bell for the console model. Internal to the POSIX platform;
// the renderer (render.cpp) alone changes them.
#pragma once

// Not decided yet (the first refresh decides), drawn on the door's own
// terminal, or drawn nowhere here for the rest of the run.
enum class RenderPhase { NotStarted, Drawing, Headless };
extern RenderPhase ScreenPhase;

// The screen is drawn on the door's own terminal now.
bool RenderActive();
// Sounds the bell of the screen drawn now, for a byte 7 written to the
// console (PlatformBell); the renderer sets it once it draws.
extern void (*ScreenBell)();
