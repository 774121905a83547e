// What the renderer's two halves share: the state of the operator's screen
// and the drawing the terminal's life (render.cpp) calls on. Internal to
// platform/posix/screen.
#pragma once

#define NCURSES_WIDECHAR 1
#include <curses.h>
#include <signal.h>
#include <termios.h>

#include <cstdint>
#include <string>

#include "platform/screen/console_model.h"

struct RenderStateRecord {
    SCREEN* screen = nullptr;
    termios savedModes{};
    bool savedModesValid = false;
    int64_t lastFrameMs = 0;
    bool cursorShown = true;  // what the terminal was last told
    // The terminal for output, non-blocking; its own open of the device where
    // it can be (the shell's descriptor stays as it was), else standard
    // output with O_NONBLOCK set for the run and taken off at the end.
    int screenFd = -1;
    bool ownScreenFd = false;
    int screenFlags = 0;  // standard output's flags before, when borrowed
    // The pipe ncurses writes its frames to.
    int pipeRead = -1;
    FILE* pipeOut = nullptr;
    // Bytes of the last frame the terminal has not taken yet.
    std::string owed;
    size_t owedSent = 0;
    int64_t lastTakenMs = 0;  // when the terminal last took bytes or owed none
    bool stopping = false;    // the run is ending anyway
    // Never drawn on the door's terminal (--headless, DOOR_HEADLESS=1).
    bool headlessChosen = false;
    bool headlessEnvironmentRead = false;
    // The cells ncurses was last given, row by row; not valid after a blank
    // start or a change of size.
    ConsoleCell given[kConsoleRows][kConsoleCols];
    bool givenValid = false;
    // Per console byte and attribute byte, what a cell is drawn with.
    wchar_t glyph[256];
    attr_t cellAttr[256];
    short cellPair[256];
};

extern RenderStateRecord Render;

// The terminal's non-blocking descriptor and standard output's flags to put
// back, for the signal handlers.
extern volatile sig_atomic_t gRenderScreenFd;
extern volatile sig_atomic_t gRenderRestoreFlags;
// Set by SIGWINCH.
extern volatile sig_atomic_t gRenderResized;
// Armed while the emergency restore has a terminal to give back.
extern volatile sig_atomic_t gRenderRestoreArmed;

int64_t RenderNowMs();
// Per console byte and attribute, what a cell is drawn with.
void RenderPrepareGlyphs(bool utf8);
void RenderPrepareColors();
bool RenderOwes();
// Everything ncurses has written to the pipe, added to what the terminal owes.
void RenderCollect();
// Hands the terminal as much of what it owes as it takes now; true when
// nothing is owed any more. A write error means the terminal has gone.
bool RenderFlush();
// Waits up to ms for the terminal to take what it owes.
bool RenderFlushWithin(int ms);
void RenderCloseScreen();
// The terminal's size as the kernel has it; ncurses cannot ask through a pipe.
void RenderTakeSize();
// Everything again from a blank screen: after a resize, or when the
// terminal's picture can no longer be trusted.
void RenderRedrawWhole();
// One frame: the changed rows, the cursor, then the bytes on their way.
void RenderDrawFrame();
