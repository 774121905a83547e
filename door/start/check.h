// The door's --check: what a run would find, told to a person, with every
// problem and its fix. It opens no line, writes nothing and deletes nothing.
#pragma once

#include <string>

// Reports the configuration, the caller, the line and error.log after
// DoorStart has read the files as a run would (DoorStart calls it). Ends the
// check itself unless the door program reports its own settings.
void DoorCheckStart();
// One setting of the door program's own, as "  label  value".
void DoorCheckSetting(const std::string& label, const std::string& value);
// A problem and its fix; any problem given here is listed at the end.
void DoorCheckProblem(const std::string& problem, const std::string& fix);
// Lists the problems, says whether a caller's session would run and ends:
// exit status 0 when it would run and `doorReady` (the door program found
// what it needs), 1 otherwise.
[[noreturn]] void DoorCheckEnd(bool doorReady);
