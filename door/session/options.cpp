// The door's command line: `door [OPTION]... CONFIG`, GNU-style long options
// before the configuration file's path. Each option is one entry of the table
// below: a value it stores in the session, or what it makes the door do.
#include "door/session/options.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "door/session/session.h"
#include "platform/platform.h"

#ifndef DOORKIT_VERSION
#define DOORKIT_VERSION "unknown"
#endif

namespace {

constexpr int kOptionUsageExit = 2;

enum class OptionKind { Value, Check, Headless, Help, Version };

struct DoorOption {
    const char* name;
    const char* valueName;  // nullptr: the option takes no value
    std::string DoorSessionRecord::*field;
    OptionKind kind;
    const char* help;
};

const DoorOption kDoorOptions[] = {
    {"--dropfile", "PATH", &DoorSessionRecord::DropFileOption, OptionKind::Value,
     "the caller's drop file, instead of line 1 of CONFIG"},
    {"--node", "N", &DoorSessionRecord::NodeOption, OptionKind::Value,
     "the node number, instead of line 3 of CONFIG"},
    {"--line", "LINE", &DoorSessionRecord::LineOption, OptionKind::Value,
     "the caller's line: a device, stdio, telnet, fd:N, telnet:N,\n"
     "                   or a connection to make: tcp:HOST:PORT, telnet-tcp:HOST:PORT"},
    {"--charset", "NAME", &DoorSessionRecord::CharsetOption, OptionKind::Value,
     "the caller's characters: cp437 (as they are), utf8 or auto"},
    {"--headless", nullptr, nullptr, OptionKind::Headless,
     "never draw the operator's screen here; serve it to doorconsole"},
    {"--check", nullptr, nullptr, OptionKind::Check,
     "report what a run would find and every problem; run nothing"},
    {"--help", nullptr, nullptr, OptionKind::Help, "show this help and end"},
    {"--version", nullptr, nullptr, OptionKind::Version, "show the version and end"},
};

// What the mistake quotes from the command line is shown with its control
// bytes as \xNN: a value holding a line feed cannot forge a line of its own.
[[noreturn]] void OptionMistake(const std::string& what) {
    std::string program = ProgramName();
    PlatformPrintError(program + ": " + PlatformVisibleText(what));
    PlatformPrintError("Try '" + program + " --help' for more information.");
    ExitProgram(kOptionUsageExit);
}

const DoorOption* OptionFind(const std::string& name) {
    for (const DoorOption& option : kDoorOptions)
        if (name == option.name) return &option;
    return nullptr;
}

bool OptionIsWholeNumber(const std::string& text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// What a value must look like, where the option says more than "any text".
void OptionCheckValue(const DoorOption& option, const std::string& value) {
    if (value.empty())
        OptionMistake(std::string("option ") + option.name + " needs a value (" + option.valueName + ")");
    if (option.field == &DoorSessionRecord::NodeOption && !OptionIsWholeNumber(value))
        OptionMistake("option --node needs a whole number, not '" + value + "'");
    // The line takes the charset when it opens; a name it does not know is
    // refused here, before anything is opened.
    if (option.field == &DoorSessionRecord::CharsetOption && !SerialSetCharset(value))
        OptionMistake("option --charset takes cp437, utf8 or auto, not '" + value + "'");
}

// The configuration path is the first blank-separated word of the text
// from the first non-option word on; tabs are part of a word.
std::string OptionConfigPath(const std::vector<std::string>& words, std::size_t from) {
    std::string tail;
    for (std::size_t i = from; i < words.size(); ++i) {
        if (i > from) tail += ' ';
        tail += words[i];
    }
    std::size_t begin = tail.find_first_not_of(' ');
    if (begin == std::string::npos) return "";
    std::size_t end = tail.find(' ', begin);
    return tail.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

}  // namespace

std::string DoorUsage() {
    std::string door = DoorSession.DoorName.empty() ? "the door" : DoorSession.DoorName;
    std::string text = "Usage: " + ProgramName() + " [OPTION]... CONFIG\n" + "Runs " + door +
                       " for one caller with the configuration file CONFIG.\n\n";
    for (const DoorOption& option : kDoorOptions) {
        std::string left = std::string("  ") + option.name;
        if (option.valueName != nullptr) left += std::string(" ") + option.valueName;
        constexpr std::size_t kHelpColumn = 19;
        left.resize(std::max(left.size() + 1, kHelpColumn), ' ');
        text += left + option.help + "\n";
    }
    return text;
}

// "oneliner 1.2 (doorkit 3.0.0)" for a door that gave its version, else the
// library's version under the program's name.
std::string DoorVersionText() {
    if (DoorSession.DoorVersion.empty()) return ProgramName() + " " + DOORKIT_VERSION;
    return ProgramName() + " " + DoorSession.DoorVersion + " (doorkit " + DOORKIT_VERSION + ")";
}

std::string DoorReadCommandLine(const std::vector<std::string>& words) {
    std::size_t i = 0;
    for (; i < words.size(); ++i) {
        const std::string& word = words[i];
        if (word.rfind("--", 0) != 0) break;
        if (word == "--") {
            ++i;  // the end of the options: the next word is the configuration file
            break;
        }
        std::size_t equals = word.find('=');
        std::string name = word.substr(0, equals);
        const DoorOption* option = OptionFind(name);
        if (option == nullptr) OptionMistake("unknown option '" + name + "'");
        if (option->valueName == nullptr) {
            if (equals != std::string::npos) OptionMistake("option " + name + " takes no value");
        } else {
            std::string value;
            if (equals != std::string::npos) {
                value = word.substr(equals + 1);
            } else if (i + 1 < words.size()) {
                value = words[++i];
            }
            OptionCheckValue(*option, value);
            DoorSession.*(option->field) = value;
        }
        switch (option->kind) {
            case OptionKind::Check:
                DoorSession.CheckOnly = true;
                break;
            case OptionKind::Headless:
                ConsoleSetHeadless();
                break;
            case OptionKind::Help:
                PlatformPrint(DoorUsage());
                ExitProgram(0);
            case OptionKind::Version:
                PlatformPrint(DoorVersionText() + "\n");
                ExitProgram(0);
            case OptionKind::Value:
                break;
        }
    }
    return OptionConfigPath(words, i);
}
