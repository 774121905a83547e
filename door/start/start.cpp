// Door start-up: decides between a caller's session and a local one, opens
// the caller's line and puts up the first screen.
#include "door/start/start.h"

#include <cstdint>
#include <string>

#include "door/output/ansi_build.h"
#include "door/output/output.h"
#include "door/output/status.h"
#include "door/session/config.h"
#include "door/session/dropfile.h"
#include "door/session/session.h"
#include "platform/platform.h"

namespace {

// The operator at the console may sit five minutes without a key, and has the
// longest time any session is given (kMaxMinutesLeft).
constexpr int16_t kStartLocalIdleSecs = 300;

// The configuration path is the first blank-separated word of the command
// tail; tabs are part of a word, and anything after the word is ignored.
std::string StartConfigPath() {
    std::string tail = CommandTail();
    std::size_t begin = tail.find_first_not_of(' ');
    if (begin == std::string::npos) return "";
    std::size_t end = tail.find(' ', begin);
    return tail.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

}  // namespace

void DoorStart() {
    std::string configPath = StartConfigPath();
    std::string why;
    if (configPath.empty()) {
        DoorSession.LocalMode = true;
        DoorSession.LocalReason = "no configuration file on the command line";
    }

    if (SessionFileUsable(configPath, why)) {
        ReadConfig(configPath);
        if (DoorSession.LocalMode) DoorSession.LocalReason = configPath + ": " + DoorSession.LocalReason;
    } else {
        if (!DoorSession.LocalMode) DoorSession.LocalReason = configPath + ": " + why;
        DoorSession.LocalMode = true;
    }

    if (!DoorSession.LocalMode) {
        if (SessionFileUsable(DoorSession.DropFilePath, why)) {
            ReadDropFile();
        } else {
            DoorSession.LocalMode = true;
            DoorSession.LocalReason =
                "drop file " + DoorSession.DropFilePath + " named in " + configPath + ": " + why;
        }
    }

    // No one may see the screen that says the session is local: the sysop
    // then learns from standard error why the caller's files went unused.
    if (DoorSession.LocalMode) PlatformNote("local session: " + DoorSession.LocalReason);

    // Whatever a rejected configuration stored before its fault was found
    // is overwritten here.
    if (DoorSession.LocalMode) ApplyLocalDefaults();

    StartClock();

    if (DoorSession.ComPort != 0) {
        SerialOpen(kRemoteChannel, DoorSession.ComPortText + DoorSession.BaudText + kSerialLineSettings +
                                       DoorSession.ComOptions);
        DoorSession.RemoteActive = true;
        if (DoorSession.AnsiEnabled) SerialProbeCharset(DoorSession.ComPort);
    }

    if (DoorSession.AnsiEnabled) {
        PrintText(0, AnsiReset());
    } else {
        ConsoleSetColor(DoorSession.TextFg, DoorSession.TextBg);
    }

    ClearScreen();
}

void ReadDropFile() {
    switch (DoorSession.DropLayout) {
        case 1:
            ReadDropLayout1();
            break;
        case 2:
            ReadDropLayout2();
            break;
        case 3:
            ReadDropLayout3();
            break;
        default:
            break;
    }
}

void WriteDropFile() {
    switch (DoorSession.DropLayout) {
        case 1:
            WriteDropLayout1();
            break;
        case 2:
            WriteDropLayout2();
            break;
        case 3:
            WriteDropLayout3();
            break;
        default:
            break;
    }
}

// The values of a session with the operator as the caller. The door
// program's own fields, the clock and the kept drop-file lines stay as they are.
void ApplyLocalDefaults() {
    DoorSession.UserName = "Sysop";
    DoorSession.AnsiEnabled = true;
    DoorSession.ConnectText = "(LOCAL)";
    DoorSession.CallerLocation = "local system";
    DoorSession.ComPort = 0;
    DoorSession.ComPortText = "COM0:";
    DoorSession.RemoteActive = false;
    DoorSession.DropFilePath.clear();
    DoorSession.DropLayout = 0;
    DoorSession.NodeText = std::string(1, '0');  // not = "0": g++ 12 -O3 warns falsely (-Wrestrict)
    DoorSession.ComOptions.clear();
    DoorSession.BaudText = "38400";
    DoorSession.IdleLimitSecs = kStartLocalIdleSecs;
    DoorSession.MinutesLeft = kMaxMinutesLeft;
    DoorSession.TimeLimitSecs = SessionTimeLimitSecs(kMaxMinutesLeft);
}

void StartClock() {
    DoorSession.CrLf = kCrLf;
    DoorSession.StartSecs = SessionClockSecs();
    DoorSession.LastKeySecs = DoorSession.StartSecs;
}
