// The door's command line: options first, then the configuration file.
#pragma once

#include <string>
#include <vector>

// Takes the options from the words of the command line into the session and
// returns the configuration file's path: the first word of the text from the
// first word that is not an option on (anything after it is ignored). --help
// and --version answer and end the program; an option it does not know, or
// one without its value, ends it with exit status 2 and opens nothing.
std::string DoorReadCommandLine(const std::vector<std::string>& words);
// The short usage --help prints, with the door's name.
std::string DoorUsage();
// The line --version prints: the program, the door's version and the
// library's.
std::string DoorVersionText();
