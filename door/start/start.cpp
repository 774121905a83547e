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
#include "door/session/options.h"
#include "door/session/session.h"
#include "door/start/check.h"
#include "platform/platform.h"

namespace {

// The operator at the console may sit five minutes without a key, and has the
// longest time any session is given (kMaxMinutesLeft).
constexpr int16_t kStartLocalIdleSecs = 300;
// The ports a line can be named for, COM1 to COM4.
constexpr int16_t kStartPorts = 4;

// How many lines of a file there are, counting at most `most`: a check looks
// before it reads, where a run would stop with an error at a short file.
int StartLineCount(const std::string& path, int most) {
    int16_t channel = FileFreeChannel();
    std::string error;
    if (!FileTryOpen(channel, path, FileMode::Read, error)) return 0;
    int count = 0;
    while (count < most && !FileAtEnd(channel)) {
        FileReadLine(channel);
        ++count;
    }
    FileClose(channel);
    return count;
}

// In a check, a file too short for what is read from it makes the session
// local with the reason, instead of the run's error stop.
bool StartLongEnough(const std::string& path, int lines, const std::string& what) {
    if (!DoorSession.CheckOnly) return true;
    int found = StartLineCount(path, lines);
    if (found >= lines) return true;
    SessionGoLocal(SetupReason::TooShort, what + " " + path + " has " + std::to_string(found) + " lines; " +
                                              std::to_string(lines) +
                                              " are read from it (a run stops with an error)");
    return false;
}

std::string StartNodeForLog() {
    if (!DoorSession.NodeOption.empty()) return NumberText(NumberValue(DoorSession.NodeOption));
    return DoorSession.NodeText;
}

void StartReadFiles(const std::string& configPath) {
    std::string why;
    if (configPath.empty()) {
        SessionGoLocal(SetupReason::NoConfigNamed, "no configuration file on the command line");
        return;
    }
    SetupReason reason = SessionFileCheck(configPath, why);
    if (reason != SetupReason::None) {
        SessionGoLocal(reason, configPath + ": " + why);
        return;
    }
    if (!StartLongEnough(configPath, kConfigLineCount, "configuration file")) return;
    ReadConfig(configPath);
    if (DoorSession.LocalMode) {
        DoorSession.LocalReason = configPath + ": " + DoorSession.LocalReason;
        return;
    }

    std::string namedBy = "named in " + configPath;
    if (!DoorSession.DropFileOption.empty()) {
        DoorSession.DropFilePath = DoorSession.DropFileOption;
        namedBy = "named by --dropfile";
    }
    PlatformLogContext(StartNodeForLog(), "");
    reason = SessionFileCheck(DoorSession.DropFilePath, why);
    if (reason != SetupReason::None) {
        SessionGoLocal(reason, "drop file " + DoorSession.DropFilePath + " " + namedBy + ": " + why);
        return;
    }
    if (!StartLongEnough(DoorSession.DropFilePath, SessionDropLineCount(DoorSession.DropLayout), "drop file"))
        return;
    ReadDropFile();
    if (DoorSession.LocalMode) {
        DoorSession.LocalReason = "drop file " + DoorSession.DropFilePath + ": " + DoorSession.LocalReason;
        return;
    }
    if (!DoorSession.NodeOption.empty())
        DoorSession.NodeText = NumberText(NumberValue(DoorSession.NodeOption));
}

// A line that holds a line feed: the run goes on with the lines as read, and
// the sysop is told where the file lost a CR.
void StartWarnStrayLineFeeds() {
    for (const std::string& stray : DoorStrayLineFeeds())
        SessionTell(LogLevel::Warning, stray + "; " + DoorSetupFix(SetupReason::StrayLineFeed));
}

// --line names the caller's line whatever port the drop file gives, so the
// line is known before the files are read: what is meant for the sysop
// never goes to it, even when start-up stops before it is opened.
void StartNameCommandLine() {
    if (DoorSession.LineOption.empty()) return;
    for (int16_t port = 1; port <= kStartPorts; ++port)
        SerialNameLine(port, DoorSession.LineOption, "--line");
}

// A caller is waiting on a named line: a set-up problem stops the door
// rather than showing the operator's local session there.
void StartRefuseLocal() {
    LineSource source = LineSource::None;
    std::string line = SessionNamedLine(source);
    if (line.empty()) return;
    PlatformErrorStop("no caller's session on " + line + " (named by " + SessionLineSourceText(source) +
                      "): " + DoorSession.LocalReason);
}

}  // namespace

void DoorStart() {
    std::string configPath = DoorReadCommandLine(CommandWords());
    DoorSession.ConfigPath = configPath;
    // A check reads what a run reads and leaves every file as it found it.
    if (DoorSession.CheckOnly) FileSetLookOnly(true);
    PlatformLogContext(StartNodeForLog(), "");
    StartNameCommandLine();

    StartReadFiles(configPath);
    if (DoorSession.CheckOnly) {
        DoorCheckStart();
        return;
    }
    StartWarnStrayLineFeeds();

    if (DoorSession.LocalMode) {
        StartRefuseLocal();
        // The sysop learns why the caller's files went unused, in the system
        // log and on standard error when no one sees the screen there.
        SessionTell(LogLevel::Notice, "local session: " + DoorSession.LocalReason);
        // Whatever a rejected configuration stored before its fault was found
        // is overwritten here.
        ApplyLocalDefaults();
    } else {
        PlatformLogContext(DoorSession.NodeText, DoorSession.UserName);
    }

    StartClock();

    if (DoorSession.ComPort != 0) {
        // The command line's line wins over the drop file's, which wins
        // over DOOR_COMn.
        LineSource source = LineSource::None;
        std::string lineName = SessionNamedLine(source);
        if (!lineName.empty()) SerialNameLine(DoorSession.ComPort, lineName, SessionLineSourceText(source));
        SerialOpen(kRemoteChannel, SessionOpenText());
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
        case 4:
            ReadDropLayout4();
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
        case 4:
            WriteDropLayout4();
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
    DoorSession.DropLineName.clear();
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
