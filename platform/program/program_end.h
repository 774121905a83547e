// The program's ends, in one order that both platforms share: what is
// committed, what is abandoned, what is restored, and in which order. The
// order lives in platform/program/program_end.cpp; the parts it tidies join
// the table below, so that the ends name none of them. Internal to the
// platform.
#pragma once

#include <string>

#include "platform/platform.h"

// The steps of the ends, one per part, in the order the ends take them. A
// part joins when it starts: the files as one opens, the caller's line as it
// opens; the parts that are always there (the program itself, the console,
// the log) as the program is loaded. A step no part has joined is skipped,
// for there is nothing of that part to tidy.
struct ProgramEndSteps {
    // The program's end has begun: from here on a hang-up signal changes
    // nothing (the caller's line is about to be closed anyway).
    void (*begins)() = nullptr;
    // Every file committed and closed (an orderly end), or those being
    // written abandoned with their old contents kept (an error stop).
    void (*closeFiles)() = nullptr;
    void (*abandonFiles)() = nullptr;
    // The caller's line closed, when it is open.
    void (*closeLine)() = nullptr;
    // One line for the operator on the console, starting on a fresh line.
    void (*consoleLine)(const std::string& line) = nullptr;
    // The operator's terminal given back as it was, with the screen drawn
    // for the last time.
    void (*restoreTerminal)() = nullptr;
    // One line on standard error.
    void (*stderrLine)(const std::string& line) = nullptr;
    // A warning's line beyond the console: on standard error, except where
    // the operator's screen is drawn on the terminal standard error goes to.
    void (*warnLine)(const std::string& line) = nullptr;
    // The system log.
    void (*log)(LogLevel level, const std::string& line) = nullptr;
    // The program ends: with the exit code (an orderly end); with exit
    // status 1 after an error stop; at once with status 1, running nothing
    // more (an error stop that failed while it ran). None of them returns.
    void (*exitCode)(int code) = nullptr;
    void (*exitOnError)(const std::string& message) = nullptr;
    void (*exitAtOnce)(const std::string& message) = nullptr;
};
extern constinit ProgramEndSteps ProgramEnd;

// The steps of the program itself, which each platform supplies and joins
// as it is loaded.
void ProgramEndBegins();
void ProgramRestoreTerminal();
void ProgramStderrLine(const std::string& line);
void ProgramWarnLine(const std::string& line);
[[noreturn]] void ProgramExitCode(int code);
[[noreturn]] void ProgramExitOnError(const std::string& message);
[[noreturn]] void ProgramExitAtOnce(const std::string& message);

// Forgets that an error stop is under way: for a platform whose program goes
// on after its end (the scripted one, where an end is an exception).
void ProgramEndForget();
