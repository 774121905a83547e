// The program's ends, in one order that both platforms share: what is
// committed, what is abandoned, what is restored, and in which order. The
// order lives in platform/program/program_end.cpp; each platform supplies the steps
// below, which touch its machine. Internal to the platform.
#pragma once

#include <string>

// The program's end has begun: from here on a hang-up signal changes
// nothing (the caller's line is about to be closed anyway).
void ProgramEndBegins();
// Gives the operator's terminal back as it was, with the screen drawn for
// the last time.
void ProgramRestoreTerminal();
// One line on standard error.
void ProgramStderrLine(const std::string& line);
// A warning's line beyond the console: on standard error, except where the
// operator's screen is drawn on the terminal standard error goes to.
void ProgramWarnLine(const std::string& line);
// Ends the program with the exit code (an orderly end).
[[noreturn]] void ProgramExitCode(int code);
// Ends the program with exit status 1 after an error stop.
[[noreturn]] void ProgramExitOnError(const std::string& message);
// Ends at once with exit status 1, running nothing more: an error stop that
// failed while it ran.
[[noreturn]] void ProgramExitAtOnce(const std::string& message);

// Forgets that an error stop is under way: for a platform whose program goes
// on after its end (the scripted one, where an end is an exception).
void ProgramEndForget();
