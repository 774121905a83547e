// The order of the program's ends, the same on every platform.
//
//   orderly end (ExitProgram)   every file committed and closed, the caller's
//                               line closed with DTR kept up, the terminal
//                               given back, the exit code;
//   error stop                  files being written abandoned (their old
//                               contents stay), the caller's line closed, the
//                               message on the console, the terminal given
//                               back, the message on standard error, status 1;
//   warning                     the line on the console and, unless the
//                               screen is drawn there, on standard error; the
//                               run goes on.
//
// Each step is a part's own (ProgramEnd); the order is kept here alone.
// Signals that end the program take a shorter, async-signal-safe path of
// their own in the POSIX platform.
#include "platform/program/program_end.h"

#include <cstdlib>

#include "platform/platform.h"

constinit ProgramEndSteps ProgramEnd;

namespace {

// An error stop is under way: one that fails again while it runs just leaves.
bool EndStopping = false;

void EndStep(void (*step)()) {
    if (step != nullptr) step();
}

void EndStep(void (*step)(const std::string&), const std::string& line) {
    if (step != nullptr) step(line);
}

void EndLog(LogLevel level, const std::string& line) {
    if (ProgramEnd.log != nullptr) ProgramEnd.log(level, line);
}

// Every platform joins its exits as it is loaded; a program that ends
// without them has no other way out.
[[noreturn]] void EndWithoutExit() { std::abort(); }

}  // namespace

void ProgramEndForget() { EndStopping = false; }

void ExitProgram(int code) {
    EndStep(ProgramEnd.begins);
    EndStep(ProgramEnd.closeFiles);
    EndStep(ProgramEnd.closeLine);
    EndStep(ProgramEnd.restoreTerminal);
    if (ProgramEnd.exitCode != nullptr) ProgramEnd.exitCode(code);
    EndWithoutExit();
}

void PlatformWarn(const std::string& text) {
    std::string line = PlatformVisibleText(text);
    EndStep(ProgramEnd.consoleLine, line);  // drawn with the next refresh, once the caller's line is known
    EndStep(ProgramEnd.warnLine, line);
    EndLog(LogLevel::Warning, line);
}

void PlatformErrorStop(const std::string& text) {
    std::string message = PlatformVisibleText(text);
    if (EndStopping) {
        EndStep(ProgramEnd.stderrLine, message);
        EndStep(ProgramEnd.exitAtOnce, message);
        EndWithoutExit();
    }
    EndStopping = true;
    EndStep(ProgramEnd.begins);
    EndStep(ProgramEnd.abandonFiles);
    EndStep(ProgramEnd.closeLine);
    EndStep(ProgramEnd.consoleLine, message);
    EndStep(ProgramEnd.restoreTerminal);
    EndStep(ProgramEnd.stderrLine, message);
    EndLog(LogLevel::Error, "error stop: " + message);
    EndStep(ProgramEnd.exitOnError, message);
    EndWithoutExit();
}
