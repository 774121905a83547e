// The command line as the program's start recorded it, the program's name
// and the folder it runs in; the tidy end its start gave the signals.
#include "platform/posix/program/started.h"

#include <limits.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/platform.h"

namespace {

std::string ProgramTail;
std::vector<std::string> ProgramWords;
std::string ProgramInvokedAs;

}  // namespace

void (*ProgramTidyEnd)(int) = nullptr;

void ProgramTakeCommandLine(int argc, char** argv) {
    ProgramTail.clear();
    ProgramInvokedAs = argc > 0 && argv[0] != nullptr ? argv[0] : "";
    ProgramWords.assign(argv + (argc > 0 ? 1 : 0), argv + argc);
    for (int i = 1; i < argc; ++i) {
        if (i > 1) ProgramTail += ' ';
        ProgramTail += argv[i];
    }
}

bool ProgramSignalEndsTidily(const struct sigaction& action) {
    return ProgramTidyEnd != nullptr && !(action.sa_flags & SA_SIGINFO) &&
           action.sa_handler == ProgramTidyEnd;
}

std::string CommandTail() { return ProgramTail; }

std::vector<std::string> CommandWords() { return ProgramWords; }

std::string ProgramName() {
    std::string name = ProgramInvokedAs.substr(ProgramInvokedAs.find_last_of('/') + 1);
    return name.empty() ? "door" : name;
}

std::string ProgramFolder() {
    char buffer[PATH_MAX];
    if (getcwd(buffer, sizeof buffer) == nullptr) return ".";
    return buffer;
}
