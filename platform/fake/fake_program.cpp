// The scripted platform's program: the command line, what the door prints
// and logs, and the steps of the program's ends, each kept for the test.
#include "platform/fake/fake_platform.h"
#include "platform/fake/fake_state.h"
#include "platform/internal.h"
#include "platform/platform.h"
#include "platform/program/program_end.h"

FakeState fake;

std::string CommandTail() { return fake.commandTail; }
std::vector<std::string> CommandWords() { return fake.commandWords; }
std::string ProgramName() { return "bulletin"; }
std::string ProgramFolder() { return "/fake/folder"; }

void PlatformPrint(const std::string& text) { fake.printed += text; }
void PlatformPrintError(const std::string& line) { fake.standardError += line + "\n"; }

void PlatformLogContext(const std::string& node, const std::string& caller) {
    fake.logNode = node;
    fake.logCaller = caller;
}

// Kept as "LEVEL node N[, caller C]: line", the level one of error, warning,
// notice.
void PlatformLog(LogLevel level, const std::string& line) {
    const char* name = level == LogLevel::Error ? "error" : level == LogLevel::Warning ? "warning" : "notice";
    std::string text = std::string(name) + " node " + (fake.logNode.empty() ? "?" : fake.logNode);
    if (!fake.logCaller.empty()) text += ", caller " + fake.logCaller;
    fake.logs.push_back(text + ": " + PlatformVisibleText(line));
}

// The steps of the program's ends (their order is the shared one): the
// terminal counted, standard error captured, and the end of the process an
// exception, after which the scripted program may start over.

void ProgramEndBegins() {}

void ProgramRestoreTerminal() { ++fake.terminalRestores; }

void ProgramStderrLine(const std::string& line) { fake.standardError += line + "\n"; }

// Headless: a warning always goes to standard error too.
void ProgramWarnLine(const std::string& line) {
    fake.warnings.push_back(line);
    ProgramStderrLine(line);
}

void ProgramExitCode(int code) {
    ProgramEndForget();
    throw FakeExit{code};
}

// The scripted platform draws no screen: every note is kept, and goes to
// standard error as on a headless door.
void PlatformNote(const std::string& line) {
    fake.notes.push_back(PlatformVisibleText(line));
    ProgramStderrLine(PlatformVisibleText(line));
}

void ProgramExitOnError(const std::string& message) {
    ProgramEndForget();
    fake.errors.push_back(message);
    throw FakeErrorStop{message};
}

void ProgramExitAtOnce(const std::string& message) { ProgramExitOnError(message); }

// The scripted platform's steps of the ends, its line and its log among them,
// joined as the test program is loaded.
void FakeJoinEnds() {
    ProgramEnd.begins = ProgramEndBegins;
    ProgramEnd.restoreTerminal = ProgramRestoreTerminal;
    ProgramEnd.stderrLine = ProgramStderrLine;
    ProgramEnd.warnLine = ProgramWarnLine;
    ProgramEnd.log = PlatformLog;
    ProgramEnd.exitCode = ProgramExitCode;
    ProgramEnd.exitOnError = ProgramExitOnError;
    ProgramEnd.exitAtOnce = ProgramExitAtOnce;
}
