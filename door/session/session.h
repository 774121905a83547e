// The one record of door state shared by the whole door library, and the two
// helpers around it that start-up, door programs and the file display use.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "door/session/time_rules.h"
#include "platform/platform.h"

constexpr int kDrop1LineCount = 52;
constexpr int kDrop2LineCount = 12;
constexpr int kDrop3LineCount = 32;
constexpr int kDrop4LineCount = 11;  // DOOR32.SYS
constexpr int32_t kSecsPerDay = 86400;
constexpr int32_t kSecsPerMinute = 60;
// The most minutes a session is given, and a local session's time.
constexpr int16_t kMaxMinutesLeft = 9999;
// The operator's kick key as the keyboard reports it: 0 and the F5 scan code.
inline const std::string kKickKey("\0\x3f", 2);

// Why start-up leaves a set-up file unused or reads it wrongly. Each has its
// own fix, which --check and the warnings pick by it.
enum class SetupReason {
    None,
    NoConfigNamed,  // no configuration file on the command line
    NoFileNamed,    // an empty path
    BadPathChars,   // a character a path may not hold
    FolderName,     // the name ends as a folder's or a drive's does
    IsFolder,       // a folder
    NotRegular,     // a FIFO, socket or device
    NoSuchFile,     // nothing there
    CannotRead,     // there, but the door's user may not read it
    Empty,          // length 0 (deleted by a run)
    TooShort,       // fewer lines than are read from it (a run stops with an error)
    BadLayout,      // configuration line 2
    BadSpeed,       // configuration line 5
    BadCommType,    // DOOR32.SYS line 1
    StrayLineFeed,  // a line holds a line feed: a CR was lost, later lines moved up
};

// A problem --check found, and what the sysop can do about it.
struct DoorCheckNote {
    std::string problem, fix;
};

struct DoorSessionRecord {
    // Set by the door program.
    std::string DoorName;
    // The door's own version, which --version shows beside the library's;
    // "" shows the library's alone.
    std::string DoorVersion;
    int16_t TextFg = 0;
    int16_t TextBg = 0;
    int16_t StatusFg = 0;
    int16_t StatusBg = 0;
    bool TypeAhead = false;
    std::string MorePrompt;
    std::string IdleMessage;
    std::string TimeUpMessage;

    // Mode and line, set during start-up.
    bool LocalMode = false;
    bool RemoteActive = false;
    int16_t ComPort = 0;
    std::string ComPortText;
    std::string BaudText;
    std::string ComOptions;
    std::string DropFilePath;
    int16_t DropLayout = 0;
    std::string NodeText;
    std::string ConnectText;

    // The caller.
    std::string UserName;
    std::string CallerLocation;
    bool AnsiEnabled = false;

    // Time, in seconds since midnight.
    int32_t StartSecs = 0;
    int32_t LastKeySecs = 0;
    int32_t TimeLimitSecs = 0;
    int16_t MinutesLeft = 0;
    int16_t IdleLimitSecs = 0;

    std::string CrLf = kCrLf;  // the line end of output
    // Kept drop-file lines, numbered from 1 (index 0 is unused).
    std::array<std::string, kDrop1LineCount + 1> Drop1Lines;
    std::array<std::string, kDrop2LineCount + 1> Drop2Lines;
    std::array<std::string, kDrop3LineCount + 1> Drop3Lines;
    std::array<std::string, kDrop4LineCount + 1> Drop4Lines;

    // Local ANSI interpreter.
    int16_t AnsiParseState = 0;
    std::string AnsiPending;
    int16_t SavedRow = 0;
    int16_t SavedCol = 0;

    // Output: the caller's time ran out while the line was not taking
    // output; from then on only what the line takes at once is sent.
    bool ReaderStopped = false;
    // Keys the operator typed while output waited for the caller, in order,
    // for the next poll.
    std::string HeldKeys;

    // Status line texts, fixed at its first drawing.
    std::string StatusNameCache;
    std::string StatusDoorCache;
    std::string StatusTimeIn;
    std::string StatusLocCache;
    std::string StatusNodeCache;

    // Why start-up chose a local session, for the note it leaves when no
    // screen is drawn; "" for a caller's session. The code picks the fix.
    std::string LocalReason;
    SetupReason LocalReasonCode = SetupReason::None;

    // From the door's command line; "" when not given.
    std::string ConfigPath;      // the configuration file, as named
    std::string DropFileOption;  // --dropfile: instead of configuration line 1
    std::string NodeOption;      // --node: instead of configuration line 3
    std::string LineOption;      // --line: the caller's line, over everything else
    std::string CharsetOption;   // --charset: cp437, utf8 or auto, over DOOR_CHARSET
    bool CheckOnly = false;      // --check: report what a run would find, run nothing
    // The caller's line as the drop file names it ("telnet:5" from a
    // DOOR32.SYS), "" when the port's usual device applies.
    std::string DropLineName;
    // Set by a door program that reports its own settings after DoorStart in
    // a check (and then ends it with DoorCheckEnd); otherwise DoorStart ends
    // the check itself.
    bool ChecksOwnSettings = false;
    // What the check found: every problem with its fix, and whether a
    // caller's session would run at all.
    std::vector<DoorCheckNote> CheckProblems;
    bool CheckSessionRuns = false;
    // A file has lines that hold a line feed: a run reads them wrongly.
    bool CheckFilesMisread = false;
};

extern DoorSessionRecord DoorSession;

// The next of the door program's own configuration lines (line 8 on), or ""
// in a local session and after the last line.
std::string NextConfigLine();
// The strict file check: allowed characters only, not a directory or drive
// name, an ordinary file that exists and is not empty. An empty file is
// deleted as it is rejected. A path with a forward slash is a Linux path,
// absolute or relative, and may hold any printable character but the
// wildcards; any other path is a DOS path of the strict characters.
bool FileExists(const std::string& path);
// FileExists that also tells why a path was rejected, for the note a local
// session leaves when no one can see its screen: SetupReason::None when the
// file is usable, else the reason, with its text in why.
SetupReason SessionFileCheck(const std::string& path, std::string& why);
// Marks the session local for a reason start-up found.
void SessionGoLocal(SetupReason code, const std::string& why);
// The numbers of the lines, among the first `most` of a file, that hold a
// line feed: lines end at CR, so a file that lost one CR has two lines read
// as one there and every later line moved up. Empty when the file cannot
// be read.
std::vector<int> SessionStrayLineFeeds(const std::string& path, int most);
// What named the caller's line for the door.
enum class LineSource { None, CommandLine, DropFile };
// The caller's line named for the door: --line, over the drop file's
// connection (a DOOR32.SYS socket); "" when neither names one. `source`
// says which did.
std::string SessionNamedLine(LineSource& source);
// "--line", "the drop file PATH", for messages; "" for LineSource::None.
std::string SessionLineSourceText(LineSource source);
// How many lines a drop file of the layout has (0 for none).
int SessionDropLineCount(int16_t layout);
// The open text of the caller's line: port, speed, settings and interrupt.
std::string SessionOpenText();
// Tells the sysop: one line to the system log and, unless standard error is
// the screen being drawn, to standard error.
void SessionTell(LogLevel level, const std::string& line);

// Seconds since midnight for the time and inactivity arithmetic: the time of
// day when the door started, advanced by real elapsed time only, so a step
// of the wall clock neither ends nor stretches a session.
int32_t SessionClockSecs();
// A number a set-up file gave, for a 16-bit field: rounded half to even, held
// at the nearest end of the range so that no value wraps round, and 0 for
// what is no number at all.
int16_t SessionRoundInt16(double value);
