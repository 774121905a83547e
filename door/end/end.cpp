// The normal end of a door run.
#include "door/end/end.h"

#include "platform/platform.h"

// The caller's line is closed with DTR kept up, so the BBS gets the caller
// back; the screen is left as it is.
void DoorEnd(int exitCode) {
    FileCloseAll();
    ExitProgram(exitCode);
}
