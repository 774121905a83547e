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
// Signals that end the program take a shorter, async-signal-safe path of
// their own in the POSIX platform.
#include "platform/program/program_end.h"

#include "platform/files/files.h"
#include "platform/internal.h"
#include "platform/platform.h"

namespace {

// An error stop is under way: one that fails again while it runs just leaves.
bool EndStopping = false;

// One line for the operator: on the console, starting on a fresh line.
void EndConsoleLine(const std::string& line) {
    if (ConsoleCursorColumn() != 1) ConsoleNewLine();
    ConsoleWrite(line);
    ConsoleNewLine();
}

}  // namespace

void ProgramEndForget() { EndStopping = false; }

void ExitProgram(int code) {
    ProgramEndBegins();
    FileCloseAll();
    ProgramRestoreTerminal();
    ProgramExitCode(code);
}

void PlatformWarn(const std::string& text) {
    std::string line = PlatformVisibleText(text);
    EndConsoleLine(line);  // drawn with the next refresh, once the caller's line is known
    ProgramWarnLine(line);
    PlatformLog(LogLevel::Warning, line);
}

void PlatformErrorStop(const std::string& text) {
    std::string message = PlatformVisibleText(text);
    if (EndStopping) {
        ProgramStderrLine(message);
        ProgramExitAtOnce(message);
    }
    EndStopping = true;
    ProgramEndBegins();
    FileAbandonAll();
    SerialClose();
    EndConsoleLine(message);
    ProgramRestoreTerminal();
    ProgramStderrLine(message);
    PlatformLog(LogLevel::Error, "error stop: " + message);
    ProgramExitOnError(message);
}
