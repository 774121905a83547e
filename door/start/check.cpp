// The door's --check: the same reading of the configuration and the drop file
// as a run, in look-only mode, then a report for the sysop.
#include "door/start/check.h"

#include <cstddef>
#include <string>
#include <vector>

#include "door/end/errorlog.h"
#include "door/session/config.h"
#include "door/session/session.h"
#include "platform/platform.h"

namespace {

constexpr std::size_t kCheckLabelWidth = 27;

void CheckPrint(const std::string& line) { PlatformPrint(line + "\n"); }

// Opens the file anew on each call and reads forward to the wanted line, counted from 1, so the
// report can quote what is written there instead of the value a run took from it.
std::string CheckRawLine(const std::string& path, int number) {
    int16_t channel = FileFreeChannel();
    std::string error;
    if (!FileTryOpen(channel, path, FileMode::Read, error)) return "";
    std::string line;
    for (int i = 1; i <= number && !FileAtEnd(channel); ++i) line = FileReadLine(channel);
    FileClose(channel);
    return line;
}

// What the sysop can do about a line that cannot be used, by why, and by
// what named it: --line, the drop file, or (LineSource::None) DOOR_COMn or
// the port's usual device.
std::string CheckLineFix(LineProblem problem, LineSource source) {
    bool byDropFile = source == LineSource::DropFile;
    switch (problem) {
        case LineProblem::BadOpenText:
            return "have the BBS write the caller's port as a number 1 to 4 (DOOR32.SYS: the number alone "
                   "on line 2; the other drop files: COM1: to COM4:)";
        case LineProblem::NotDescriptor:
            if (byDropFile)
                return "the BBS passes no socket (line 2 of its DOOR32.SYS is no descriptor): it runs doors "
                       "on standard input and output, so start the door with --line stdio";
            return "give --line a descriptor the BBS passes (fd:N or telnet:N), or --line stdio";
        case LineProblem::NotOpen:
            return "start the door with the caller's connection on that descriptor, or name the line with "
                   "--line";
        case LineProblem::NoAccess:
            return "let the door's user read and write the device (for a serial port: add the user to group "
                   "dialout)";
        case LineProblem::NoTelnet:
            return "build the door with libtelnet-dev installed, or name a line without telnet (stdio, fd:N)";
        default:
            break;
    }
    if (source == LineSource::CommandLine) return "correct --line: a device, stdio, telnet, fd:N or telnet:N";
    if (byDropFile) return "correct the connection in the BBS's DOOR32.SYS, or name the line with --line";
    return "name the caller's line with --line, DOOR_COMn, or the drop file's port";
}

// The problems of lines that hold a line feed, and whether there were any.
bool CheckReportStrayLineFeeds() {
    std::vector<std::string> strays = DoorStrayLineFeeds();
    for (const std::string& stray : strays) DoorCheckProblem(stray, DoorSetupFix(SetupReason::StrayLineFeed));
    return !strays.empty();
}

// The files whose lines a run reads, and how many of their lines at most:
// the door program reads its own configuration lines after the library's.
constexpr int kCheckConfigLinesRead = 1000;

void CheckStrayIn(const std::string& path, int lines, std::vector<std::string>& found) {
    // Only a file the run reads: an ordinary one (not a FIFO, which would block).
    if (path.empty() || lines <= 0 || FindFile(path).empty()) return;
    for (int number : SessionStrayLineFeeds(path, lines))
        found.push_back("line " + std::to_string(number) + " of " + path +
                        " holds a line feed: a CR is missing there, so two lines are read as one and every "
                        "later line moves up");
}

void CheckReportConfig() {
    const std::string& path = DoorSession.ConfigPath;
    CheckPrint("Configuration file: " + (path.empty() ? std::string("(none named)") : path));
    if (path.empty()) return;
    std::string why;
    if (SessionFileCheck(path, why) != SetupReason::None) return;
    static const char* const kLabels[kConfigLineCount] = {
        "drop file", "drop-file layout", "node", "interrupt line", "speed", "inactivity limit", "time limit"};
    for (int i = 1; i <= kConfigLineCount; ++i) {
        std::string value = CheckRawLine(path, i);
        std::string note;
        if (i == 1 && !DoorSession.DropFileOption.empty())
            note = "  (not used: --dropfile " + DoorSession.DropFileOption + ")";
        if (i == 2 && value == "4") note = "  (DOOR32.SYS)";
        if (i == 3 && !DoorSession.NodeOption.empty())
            note = "  (not used: --node " + DoorSession.NodeOption + ")";
        if (i == 4) note = "  (not needed on Linux)";
        if (i == 6 && !DoorSession.LocalMode)
            note = DoorSession.IdleLimitSecs > 0
                       ? "  (" + std::to_string(DoorSession.IdleLimitSecs) + " seconds without a key)"
                       : "  (no inactivity limit)";
        if (i == 7 && !DoorSession.LocalMode && DoorSession.MinutesLeft <= 0)
            note = "  (no limit: the drop file's time decides)";
        DoorCheckSetting("line " + std::to_string(i) + " " + kLabels[i - 1], "\"" + value + "\"" + note);
    }
}

void CheckReportCaller() {
    if (DoorSession.LocalMode) {
        LineSource source = LineSource::None;
        std::string line = SessionNamedLine(source);
        std::string namedBy = SessionLineSourceText(source);
        if (line.empty()) {
            CheckPrint("Caller: none; a run would be a local session, with the operator as the caller:");
            CheckPrint("  " + DoorSession.LocalReason);
            DoorCheckProblem("a run is a local session: " + DoorSession.LocalReason,
                             DoorSetupFix(DoorSession.LocalReasonCode));
            return;
        }
        // As the run does: a caller waits on the named line, so no local session.
        CheckPrint("Caller: none; a run stops with an error (the caller's line " + line + " is named by " +
                   namedBy + "):");
        CheckPrint("  " + DoorSession.LocalReason);
        DoorCheckProblem("a run stops with an error, as the caller's line " + line + " is named by " +
                             namedBy + ": " + DoorSession.LocalReason,
                         DoorSetupFix(DoorSession.LocalReasonCode));
        return;
    }
    CheckPrint("Drop file: " + DoorSession.DropFilePath + " (layout " +
               std::to_string(DoorSession.DropLayout) +
               (DoorSession.DropLayout == 4 ? ", DOOR32.SYS)" : ")"));
    DoorCheckSetting("caller", DoorSession.UserName);
    DoorCheckSetting("from", DoorSession.CallerLocation);
    DoorCheckSetting("ANSI", DoorSession.AnsiEnabled ? "yes" : "no");
    DoorCheckSetting("minutes left", std::to_string(DoorSession.MinutesLeft));
    DoorCheckSetting("connection", DoorSession.ConnectText);
    DoorCheckSetting("node", DoorSession.NodeText);
}

bool CheckReportLine() {
    if (DoorSession.LocalMode) return false;
    if (DoorSession.ComPort == 0) {
        CheckPrint("Line: none (" + DoorSession.ComPortText +
                   "); the caller is shown on the local screen only");
        return true;
    }
    // Named and judged as the run names and opens it.
    LineSource source = LineSource::None;
    std::string lineName = SessionNamedLine(source);
    if (!lineName.empty()) SerialNameLine(DoorSession.ComPort, lineName, SessionLineSourceText(source));
    std::string what, why;
    LineProblem problem = SerialLineProblem(SessionOpenText(), what, why);
    bool usable = problem == LineProblem::None;
    CheckPrint("Line: " + DoorSession.ComPortText + " at " + DoorSession.BaudText + " bps is " + what + ": " +
               (usable ? "there" : "NOT usable: " + why));
    if (!usable)
        DoorCheckProblem("the caller's line " + what + " cannot be used: " + why,
                         CheckLineFix(problem, source));
    return usable;
}

// A log that cannot be written is listed as a problem but leaves CheckSessionRuns alone, so the
// check can list it and still end with status 0.
void CheckReportErrorLog() {
    std::string why;
    if (FileCanAppend(kErrorLogPath, why)) {
        CheckPrint(std::string(kErrorLogPath) + ": can be written in " + ProgramFolder());
        return;
    }
    CheckPrint(std::string(kErrorLogPath) + ": cannot be written: " + why);
    DoorCheckProblem(
        std::string(kErrorLogPath) + " cannot be written in " + ProgramFolder() + ": " + why,
        "let the door's user write that folder (or the file), or start the door in one it may write");
}

}  // namespace

void DoorCheckSetting(const std::string& label, const std::string& value) {
    std::string left = "  " + label;
    if (left.size() < kCheckLabelWidth) left.resize(kCheckLabelWidth, ' ');
    CheckPrint(left + " " + value);
}

// Problems are kept in the order they are given and printed by DoorCheckEnd. Recording one does
// not change the result; a door program that cannot run must also pass false to DoorCheckEnd.
void DoorCheckProblem(const std::string& problem, const std::string& fix) {
    DoorSession.CheckProblems.push_back(DoorCheckNote{problem, fix});
}

std::string DoorSetupFix(SetupReason reason) {
    switch (reason) {
        case SetupReason::NoConfigNamed:
            return "name the configuration file: door [OPTION]... CONFIG";
        case SetupReason::NoFileNamed:
            return "put the drop file's path on line 1 of the configuration file, or give --dropfile PATH";
        case SetupReason::BadPathChars:
            return "a DOS path holds no blanks, /, * or ?; write it as a Linux path with / or rename the "
                   "file";
        case SetupReason::FolderName:
        case SetupReason::IsFolder:
            return "name the file itself, not its folder";
        case SetupReason::NotRegular:
            return "name a regular file: a FIFO, socket or device is not read";
        case SetupReason::NoSuchFile:
            return "correct the path (a Linux path holds /, a DOS path \\; relative paths start in the "
                   "folder "
                   "the door runs in), or --dropfile PATH for the drop file";
        case SetupReason::CannotRead:
            return "let the door's user read the file (its owner, group or mode), or run the door as a user "
                   "who may";
        case SetupReason::Empty:
            return "write the file anew (one of length 0 counts as missing); a BBS must write its drop file "
                   "before it starts the door";
        case SetupReason::TooShort:
            return "give the file all its lines, and check that line 2 names the layout the BBS writes";
        case SetupReason::BadLayout:
            return "put 1, 2, 3 or 4 (DOOR32.SYS) alone on line 2 of the configuration file";
        case SetupReason::BadSpeed:
            return "put a speed on line 5 of the configuration file, for example 38400";
        case SetupReason::BadCommType:
            return "have the BBS write 0, 1 or 2 on line 1 of its DOOR32.SYS";
        case SetupReason::StrayLineFeed:
            return "end every line with CR LF (a tool that edits the file line by line, such as sed, can "
                   "drop a "
                   "CR): write the file again with CR LF line ends, for example with unix2dos";
        case SetupReason::None:
            break;
    }
    return "correct the file named above and run --check again";
}

std::vector<std::string> DoorStrayLineFeeds() {
    std::vector<std::string> found;
    CheckStrayIn(DoorSession.ConfigPath, kCheckConfigLinesRead, found);
    CheckStrayIn(DoorSession.DropFilePath, SessionDropLineCount(DoorSession.DropLayout), found);
    return found;
}

void DoorCheckStart() {
    CheckReportConfig();
    CheckReportCaller();
    bool lineReady = CheckReportLine();
    CheckReportErrorLog();
    DoorSession.CheckFilesMisread = CheckReportStrayLineFeeds();
    DoorSession.CheckSessionRuns = !DoorSession.LocalMode && lineReady;
    if (!DoorSession.ChecksOwnSettings) DoorCheckEnd(true);
}

void DoorCheckEnd(bool doorReady) {
    if (DoorSession.CheckProblems.empty()) {
        CheckPrint("Problems: none");
    } else {
        CheckPrint("Problems:");
        for (const DoorCheckNote& note : DoorSession.CheckProblems) {
            CheckPrint("  - " + note.problem);
            CheckPrint("    fix: " + note.fix);
        }
    }
    bool runs = DoorSession.CheckSessionRuns && doorReady;
    if (runs && DoorSession.CheckFilesMisread) {
        CheckPrint("Result: a caller's session would run, on lines read wrongly (see above).");
        ExitProgram(1);
    }
    CheckPrint(runs ? "Result: a caller's session would run." : "Result: a caller's session would NOT run.");
    ExitProgram(runs ? 0 : 1);
}
