// Where the operator's screen is drawn, which the keyboard, the attached
// console and the program ask about without drawing anything. Internal to
// the POSIX platform; the renderer (render.cpp) alone changes it.
#pragma once

// Not decided yet (the first refresh decides), drawn on the door's own
// terminal, or drawn nowhere here for the rest of the run.
enum class RenderPhase { NotStarted, Drawing, Headless };
extern RenderPhase ScreenPhase;

// The screen is drawn on the door's own terminal now.
bool RenderActive();
