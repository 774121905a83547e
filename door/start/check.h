// The door's --check: what a run would find, told to a person, with every
// problem and its fix. It opens no line, writes nothing and deletes nothing.
#pragma once

#include <string>
#include <vector>

#include "door/session/session.h"

// Reports the configuration, the caller, the line and error.log after
// DoorStart has read the files as a run would (DoorStart calls it). Ends the
// check itself unless the door program reports its own settings.
void DoorCheckStart();
// What the sysop can do about a set-up problem, by its reason.
std::string DoorSetupFix(SetupReason reason);
// A problem text for each line of the configuration or drop file that holds
// a line feed, for the check's report and the run's warnings.
std::vector<std::string> DoorStrayLineFeeds();
// One setting of the door program's own, as "  label  value".
void DoorCheckSetting(const std::string& label, const std::string& value);
// A problem and its fix; any problem given here is listed at the end.
void DoorCheckProblem(const std::string& problem, const std::string& fix);
// Lists the problems, says whether a caller's session would run and ends:
// exit status 0 when it would run and `doorReady` (the door program found
// what it needs), 1 otherwise.
[[noreturn]] void DoorCheckEnd(bool doorReady);
