// What the program's start recorded for the rest of the POSIX platform: the
// command line and the handler every signal that ends the program got.
#pragma once

#include <signal.h>

// The words the program was started with (PlatformStart hands them on).
void ProgramTakeCommandLine(int argc, char** argv);
// The tidy end of a signal, once the start has installed it.
extern void (*ProgramTidyEnd)(int);
// Whether a signal's action is still the one the program's start gave it:
// the tidy end every signal whose default would end the program gets. A part
// of the platform that needs such a signal for itself (the console server's
// SIGIO) may take it over then.
bool ProgramSignalEndsTidily(const struct sigaction& action);
