// The normal end of a door run; it does not return. The ends the time and
// inactivity limits force are in door/output/output.h, the end taken when
// the line drops in door/end/errorlog.h.
#pragma once

[[noreturn]] void DoorEnd(int exitCode);
// Takes every key waiting on the operator's keyboard into the session's
// held keys, in the order typed; true when F5, the operator's kick, was
// among them.
bool TakeOperatorKeys();
