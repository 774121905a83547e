// Draws the status rows on the real terminal for the end-to-end test: a known
// caller, the door's text colour green, then a word after the drawing to show
// where the cursor and colours were left. Ends on the first key.
#include "door/output/ansi_build.h"
#include "door/output/ansi_local.h"
#include "door/output/output.h"
#include "door/session/session.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
    PlatformStart(argc, argv);
    DoorSession.DoorName = "Status Probe Door";
    DoorSession.UserName = "Probe Caller";
    DoorSession.CallerLocation = "Testville, XY";
    DoorSession.NodeText = "3";
    DoorSession.ConnectText = "(2400)";
    DoorSession.MinutesLeft = 42;
    DoorSession.StatusFg = 14;  // yellow on blue
    DoorSession.StatusBg = 1;
    DoorSession.TextFg = 7;
    DoorSession.TextBg = 0;
    DoorSession.AnsiEnabled = true;
    PrintLocal(0, AnsiColor(2, 0));
    ClearScreen();
    PrintLocal(0, "after");
    while (!KeyWaiting()) PlatformWait(1000);
    ReadKey();
    ExitProgram(0);
}
