// The drop files a host BBS writes before it starts the door: who the caller
// is, which line they are on and how long they may stay.
#include "door/session/dropfile.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <string>

#include "door/session/session.h"
#include "platform/platform.h"

namespace {

// Where the port number starts in a device name such as COM2:.
constexpr std::size_t kDropPortNumberAt = 3;

// The port number in a device name, from its fourth character on.
int16_t DropPortNumber(const std::string& portText) {
    if (portText.size() <= kDropPortNumberAt) return 0;
    return SessionRoundInt16(NumberValue(portText.substr(kDropPortNumberAt)));
}

// Reads the layout's lines into the kept lines (numbered from 1, so an array
// of N holds N - 1); a short file ends in the platform's error stop for
// reading past the end, and lines after the last are never read.
template <std::size_t N>
void DropReadLines(std::array<std::string, N>& lines) {
    int16_t channel = FileFreeChannel();
    FileOpen(channel, DoorSession.DropFilePath, FileMode::Read);
    for (std::size_t i = 1; i < N; ++i) {
        lines[i] = FileReadLine(channel);
    }
    FileClose(channel);
}

// Writes the kept lines back over the drop file, each ended by CR LF.
template <std::size_t N>
void DropWriteLines(const std::array<std::string, N>& lines) {
    int16_t channel = FileFreeChannel();
    FileOpen(channel, DoorSession.DropFilePath, FileMode::Write);
    for (std::size_t i = 1; i < N; ++i) {
        FileWrite(channel, lines[i], true);
    }
    FileClose(channel);
}

}  // namespace

std::string ProperCase(const std::string& text) {
    std::string result = text;
    for (std::size_t i = 0; i < text.size(); ++i) {
        bool wordStart = i == 0 || text[i - 1] == ' ';
        char c = text[i];
        if (c >= 'A' && c <= 'Z' && !wordStart) {
            result[i] = static_cast<char>(c - 'A' + 'a');
        } else if (c >= 'a' && c <= 'z' && wordStart) {
            result[i] = static_cast<char>(c - 'a' + 'A');
        }
    }
    return result;
}

// Minutes far below zero are held at the 16-bit floor: the time still runs
// out at the first check, and the time limit stays well inside 32 bits.
void DropApplyMinutes(double minutesLeft) {
    if (DoorSession.MinutesLeft != 0 && !(minutesLeft < DoorSession.MinutesLeft)) return;
    SessionAllowMinutes(minutesLeft);
}

void ReadDropLayout1() {
    auto& line = DoorSession.Drop1Lines;
    DropReadLines(line);

    DoorSession.UserName = ProperCase(line[10]);
    if (line[20] == "GR") DoorSession.AnsiEnabled = true;

    std::string connect = line[2];
    if (line[38] == "Y") {
        connect += "E";
    } else if (connect == "0") {
        connect = "LOCAL";
    }
    DoorSession.ConnectText = "(" + connect + ")";

    DoorSession.CallerLocation = line[11];
    DoorSession.ComPortText = line[1];
    DoorSession.ComPort = DropPortNumber(DoorSession.ComPortText);
    DropApplyMinutes(NumberValue(line[19]));
}

void WriteDropLayout1() { DropWriteLines(DoorSession.Drop1Lines); }

void ReadDropLayout2() {
    auto& line = DoorSession.Drop2Lines;
    DropReadLines(line);

    DoorSession.UserName = ProperCase(line[7] + " " + line[8]);
    if (line[10] == "1") DoorSession.AnsiEnabled = true;

    // The speed is the line's first word; an error-correcting modem adds
    // "-R" somewhere in the line (14400 BPS-R).
    std::string connect = line[5].substr(0, line[5].find(' '));
    if (line[5].find("-R") != std::string::npos) {
        connect += "E";
    } else if (connect == "0") {
        connect = "LOCAL";
    }
    DoorSession.ConnectText = "(" + connect + ")";

    DoorSession.CallerLocation = line[9];
    DoorSession.ComPortText = line[4] + ":";
    DoorSession.ComPort = DropPortNumber(DoorSession.ComPortText);
    DropApplyMinutes(NumberValue(line[12]));
}

void WriteDropLayout2() { DropWriteLines(DoorSession.Drop2Lines); }

void ReadDropLayout3() {
    auto& line = DoorSession.Drop3Lines;
    DropReadLines(line);

    DoorSession.UserName = ProperCase(line[3]);
    if (line[14] == "1") DoorSession.AnsiEnabled = true;

    std::string connect = line[20];
    if (!(NumberValue(connect) > 0)) connect = "LOCAL";
    DoorSession.ConnectText = "(" + connect + ")";

    DoorSession.CallerLocation = "(from parts unknown)";
    DoorSession.ComPortText = "COM" + line[21] + ":";
    DoorSession.ComPort = DropPortNumber(DoorSession.ComPortText);
    // This layout counts the caller's time in seconds; only whole minutes count.
    DropApplyMinutes(std::trunc(NumberValue(line[16]) / kSecsPerMinute));
}

void WriteDropLayout3() { DropWriteLines(DoorSession.Drop3Lines); }

// DOOR32.SYS: comm type (0 local, 1 serial, 2 telnet), the port number or
// the socket's descriptor, the speed, the BBS, the user record, the real
// name, the handle, the security level, the minutes left, the emulation and
// the node.
void ReadDropLayout4() {
    auto& line = DoorSession.Drop4Lines;
    DropReadLines(line);

    DoorSession.UserName = ProperCase(line[6]);
    // Emulation 0 is plain text; 1 ANSI and the higher ones build on it.
    if (NumberValue(line[10]) >= 1) DoorSession.AnsiEnabled = true;

    std::string connect = line[3];
    if (!(NumberValue(connect) > 0)) connect = "LOCAL";
    DoorSession.ConnectText = "(" + connect + ")";
    DoorSession.CallerLocation = "(from parts unknown)";

    std::string handle = line[2];
    handle.erase(0, handle.find_first_not_of(' '));
    handle.erase(handle.find_last_not_of(' ') + 1);
    const std::string commType = line[1].substr(0, line[1].find_last_not_of(' ') + 1);
    if (commType == "0") {
        DoorSession.ComPortText = "COM0:";  // the caller on the local screen, no line opened
    } else if (commType == "1") {
        DoorSession.ComPortText = "COM" + handle + ":";
    } else if (commType == "2") {
        // The host's socket, inherited by the door under this number.
        DoorSession.ComPortText = "COM1:";
        DoorSession.DropLineName = "telnet:" + handle;
    } else {
        SessionGoLocal(SetupReason::BadCommType,
                       "line 1 is not a comm type 0 (local), 1 (serial) or 2 (telnet)");
        return;
    }
    DoorSession.ComPort = DropPortNumber(DoorSession.ComPortText);
    if (!line[11].empty()) DoorSession.NodeText = NumberText(NumberValue(line[11]));
    DropApplyMinutes(NumberValue(line[9]));
}

void WriteDropLayout4() { DropWriteLines(DoorSession.Drop4Lines); }
