// A door whose operator types one key on its own terminal, then loses that
// terminal while it writes and pauses, as a door showing a long text does.
// A viewer attaches meanwhile and presses F5: exit 0 when the door got that
// F5 at its next look at the keyboard, 3 when it got nothing, 4 for another key.
#include "door/output/ansi_local.h"
#include "door/output/output.h"
#include "door/session/session.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
    PlatformStart(argc, argv);
    SerialOpen(kRemoteChannel, "COM1:38400,N,8,1,DT");  // the caller stays on: the door goes on headless
    DoorSession.RemoteActive = true;
    DoorSession.DoorName = "Viewer Keys Probe";
    DoorSession.UserName = "Probe Caller";
    DoorSession.NodeText = "3";
    DoorSession.MinutesLeft = 42;
    ClearScreen();
    PrintLocal(0, "type a key");
    while (!KeyWaiting()) PlatformWait(1000);
    ReadKey();
    for (int second = 0; second < 4; ++second) {
        PrintLocal(0, ".");
        DelaySeconds(1);
    }
    for (int turn = 0; turn < 30 && !KeyWaiting(); ++turn) PlatformWait(100);
    std::string key = ReadKey();
    ExitProgram(key.empty() ? 3 : key == std::string("\0?", 2) ? 0 : 4);
}
