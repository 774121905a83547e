// What the door tells a person at its standard output and standard error
// when it is started by hand: its usage, its version, a report.
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/platform.h"
#include "platform/program/program_end.h"

namespace {

std::string LaunchVisible(const std::string& text) {
    return PlatformVisibleText(text, TextReader::Utf8, TextLayout::Lines);
}

}  // namespace

void PlatformPrint(const std::string& text) {
    std::string shown = LaunchVisible(text);
    const char* data = shown.data();
    size_t left = shown.size();
    while (left > 0) {
        ssize_t n = write(STDOUT_FILENO, data, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        data += n;
        left -= static_cast<size_t>(n);
    }
}

void PlatformPrintError(const std::string& line) { ProgramStderrLine(LaunchVisible(line)); }
