// The door's --check: the same reading of the configuration and the drop file
// as a run, in look-only mode, then a report for the sysop.
#include "door/start/check.h"

#include <cstddef>
#include <string>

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

// Picks the advice by looking for fixed words in the reason SerialLineUsable gave. A change to
// that wording drops the case to the general advice at the end.
std::string CheckLineFix(const std::string& why) {
    if (why.find("not open") != std::string::npos)
        return "start the door with the caller's connection on that descriptor, or name the line with --line";
    if (why.find("Permission denied") != std::string::npos)
        return "let the door's user read and write the device (for a serial port: add the user to group "
               "dialout)";
    return "name the caller's line with --line, DOOR_COMn, or the drop file's port";
}

// What the sysop can do about the reason a run would be a local session.
std::string CheckLocalFix(const std::string& reason) {
    // Each cause is a piece of the text left in LocalReason, so the wording there and here must
    // change together. Reasons also contain file paths, and a short word such as "folder" could
    // occur in one, so it stands last, after the more specific causes.
    struct Fix {
        const char* cause;
        const char* fix;
    };
    static const Fix kFixes[] = {
        {"no configuration file on the command line", "name the configuration file: door [OPTION]... CONFIG"},
        {"line 2 is not", "put 1, 2, 3 or 4 (DOOR32.SYS) alone on line 2 of the configuration file"},
        {"line 5 is not", "put a speed on line 5 of the configuration file, for example 38400"},
        {"lines;", "give the file all its lines, and check that line 2 names the layout the BBS writes"},
        {"comm type", "have the BBS write 0, 1 or 2 on line 1 of its DOOR32.SYS"},
        {"cannot be read",
         "let the door's user read the file (its owner, group or mode), or run the door as a "
         "user who may"},
        {"it is empty", "have the BBS write the drop file before it starts the door"},
        {"no such file",
         "correct the path (a Linux path holds /, a DOS path \\; relative paths start in the "
         "folder the door runs in), or --dropfile PATH for the drop file"},
        {"a character a path may not hold",
         "a DOS path holds no blanks, /, * or ?; write it as a Linux path "
         "with / or rename the file"},
        {"folder", "name the file itself, not its folder"},
    };
    // The first match wins: "configuration file door.cfg has 5 lines; 7 are read from it" contains
    // "lines;" and gets the advice about missing lines.
    for (const Fix& fix : kFixes)
        if (reason.find(fix.cause) != std::string::npos) return fix.fix;
    return "correct the file named above and run --check again";
}

void CheckReportConfig() {
    const std::string& path = DoorSession.ConfigPath;
    CheckPrint("Configuration file: " + (path.empty() ? std::string("(none named)") : path));
    if (path.empty()) return;
    std::string why;
    // No problem is recorded here: the same test already made StartReadFiles choose a local
    // session, and CheckReportCaller lists that reason with its fix.
    if (!SessionFileUsable(path, why)) return;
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
        // A check returns from DoorStart before ApplyLocalDefaults runs, so in a local session the
        // limit need not match this line and the note is left out.
        if (i == 6 && !DoorSession.LocalMode)
            note = DoorSession.IdleLimitSecs > 0
                       ? "  (" + std::to_string(DoorSession.IdleLimitSecs) + " seconds without a key)"
                       : "  (no inactivity limit)";
        if (i == 7 && !DoorSession.LocalMode && DoorSession.MinutesLeft <= 0)
            note = "  (no limit: the drop file's time decides)";
        // The quotes make blanks around a value visible and show an empty line as "".
        DoorCheckSetting("line " + std::to_string(i) + " " + kLabels[i - 1], "\"" + value + "\"" + note);
    }
}

// Relies on StartReadFiles having settled LocalMode. For a local session it gives the reason in
// place of the caller's fields, which may be unset or only partly read, and records it as a
// problem.
void CheckReportCaller() {
    if (DoorSession.LocalMode) {
        CheckPrint("Caller: none; a run would be a local session, with the operator as the caller:");
        CheckPrint("  " + DoorSession.LocalReason);
        DoorCheckProblem("a run is a local session: " + DoorSession.LocalReason,
                         CheckLocalFix(DoorSession.LocalReason));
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

// Tells DoorCheckStart whether the line allows a caller's session. A local session gives false
// without a new problem, since CheckReportCaller has already recorded the reason.
bool CheckReportLine() {
    if (DoorSession.LocalMode) return false;
    // With port 0 DoorStart opens no line either, so there is nothing to test and the session can
    // still run.
    if (DoorSession.ComPort == 0) {
        CheckPrint("Line: none (" + DoorSession.ComPortText +
                   "); the caller is shown on the local screen only");
        return true;
    }
    // Must keep the same precedence as DoorStart, or the check would test another line than the
    // one a run opens.
    std::string lineName =
        !DoorSession.LineOption.empty() ? DoorSession.LineOption : DoorSession.DropLineName;
    // Has to come before SerialLineUsable, which is given only the port number. With no name, the
    // port keeps its usual device.
    if (!lineName.empty()) SerialNameLine(DoorSession.ComPort, lineName);
    std::string what, why;
    bool usable = SerialLineUsable(DoorSession.ComPort, what, why);
    CheckPrint("Line: " + DoorSession.ComPortText + " at " + DoorSession.BaudText + " bps is " + what + ": " +
               (usable ? "there" : "NOT usable: " + why));
    if (!usable) DoorCheckProblem("the caller's line " + what + " cannot be used: " + why, CheckLineFix(why));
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

void DoorCheckStart() {
    CheckReportConfig();
    CheckReportCaller();
    bool lineReady = CheckReportLine();
    CheckReportErrorLog();
    // Must be set before DoorCheckEnd, which reads it, whether that is called below or later by
    // the door program.
    DoorSession.CheckSessionRuns = !DoorSession.LocalMode && lineReady;
    // DoorCheckEnd does not return. When the door program reports its own settings, control goes
    // back through DoorStart, and the program has to call DoorCheckEnd itself.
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
    // The result rests on these two flags and not on the list above: a usable line with an
    // unwritable error log prints one problem, says the session would run and exits with 0.
    bool runs = DoorSession.CheckSessionRuns && doorReady;
    CheckPrint(runs ? "Result: a caller's session would run." : "Result: a caller's session would NOT run.");
    ExitProgram(runs ? 0 : 1);
}
