// The wait's wake-up by a signal: a handler writes a byte to a pipe that
// every wait watches. Internal to the POSIX platform.
#pragma once

// Opens the pipe (again, should it have failed before) and has every wait
// watch it from now on. Without it a wait only times out.
void ProgramOpenWakePipe();
// Async-signal-safe: wakes the wait under way, or the next one at once.
void ProgramWake();
