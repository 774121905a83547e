// A door that asks the caller for a line and then a short message, for the
// hang-up tests: `line_input_probe door.cfg`.
#include "door/door.h"

int main(int argc, char** argv) {
    PlatformStart(argc, argv);
    DoorSession.DoorName = "Line Input Probe";
    DoorSession.TextFg = 7;
    DoorSession.StatusBg = 7;
    DoorSession.TypeAhead = false;
    DoorStart();
    DoorSession.MorePrompt = "[More]";
    DoorSession.IdleMessage = "Idle.";
    DoorSession.TimeUpMessage = "Time up.";

    int16_t maxLength = 30;
    int16_t endMode = 1;
    std::string name = InputLine("Your name: ", maxLength, endMode, "", "");
    PrintText(1, "");
    PrintText(1, "Hello " + name);
    int16_t margin = 60;
    std::string message = InputText("Message: ", margin, "> ", 3, true, "");
    PrintText(1, "");
    PrintText(1, "Got " + std::to_string(message.size()) + " bytes");
    DoorEnd(0);
}
