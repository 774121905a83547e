#include "bulletin/bulletin.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "door/door.h"

int16_t BulletinPaging(const std::string& pagingText) {
    // No trimming: " Y" and "Yes" leave paging off.
    return (pagingText == "Y" || pagingText == "y") ? -1 : 0;
}

// The delay is a plain decimal number: blanks, tabs and line feeds before
// it, a sign, digits and one decimal point. An exponent is not part of it, so
// "1e1" waits one second.
int32_t BulletinDelay(const std::string& delayText) {
    size_t end = delayText.find_first_not_of(" \t\n");
    if (end == std::string::npos) return 0;
    if (delayText[end] == '+' || delayText[end] == '-') ++end;
    bool point = false;
    for (; end < delayText.size(); ++end) {
        char c = delayText[end];
        if (c == '.' && !point) {
            point = true;
        } else if (c < '0' || c > '9') {
            break;
        }
    }
    double seconds = NumberValue(delayText.substr(0, end));
    if (std::isnan(seconds)) return 0;
    seconds = std::max(std::min(seconds, static_cast<double>(kMaxBulletinDelay)), 0.0);
    return static_cast<int32_t>(NumberRoundEven(seconds));
}

std::string BulletinMorePrompt() {
    std::string reset = AnsiReset();
    std::string bright = AnsiColor(15, 0);
    return reset + "[" + bright + "S" + reset + "]" + bright + "top, " + reset + "[" + bright + "ENTER" +
           reset + "]" + bright + " for More";
}

std::string BulletinPressKeyPrompt() {
    std::string grey = AnsiColor(7, 0);
    std::string bright = AnsiColor(15, 0);
    return grey + "[" + bright + "Press a key" + grey + "]";
}

namespace {

// Why a bulletin cannot be shown, or "" when it can: the file check, and a
// size the display takes.
std::string BulletinUnusable(const std::string& path) {
    std::string why;
    if (SessionFileCheck(path, why) != SetupReason::None) return why;
    int16_t channel = FileFreeChannel();
    std::string error;
    if (!FileTryOpen(channel, path, FileMode::Binary, error)) return "cannot be read: " + error;
    int32_t length = FileLength(channel);
    FileClose(channel);
    if (length > kMaxShowFileBytes)
        return "it has " + std::to_string(length) + " bytes; at most " + std::to_string(kMaxShowFileBytes) +
               " are shown";
    return "";
}

// A caller's session that shows no bulletin, or the plain one to an ANSI
// caller, tells the sysop why: the reason the file check gave, which is
// not asked again (it deleted an empty file as it refused it).
void BulletinTellUnusable(const std::string& kind, const std::string& path, const std::string& why,
                          const std::string& then) {
    if (DoorSession.LocalMode) return;  // the reason for the local session said it all
    if (!why.empty())
        SessionTell(LogLevel::Warning, kind + " \"" + path + "\" cannot be used: " + why + "; " + then);
}

std::string BulletinGets(const std::string& path, const std::string& why) {
    return why.empty() ? "\"" + path + "\"" : "nothing (\"" + path + "\": " + why + ")";
}

// --check: the door's own four settings and the bulletin each kind of caller
// would get.
[[noreturn]] void BulletinCheck(const BulletinSettings& settings, int16_t paging, int32_t delay) {
    if (DoorSession.LocalMode) {
        // A local session reads none of the door's own settings.
        PlatformPrint("Bulletin: none; a local session shows none\n");
        DoorCheckEnd(false);
    }
    PlatformPrint("Bulletin door settings:\n");
    DoorCheckSetting("line 8 colour bulletin", "\"" + settings.ansiBulletinPath + "\"");
    DoorCheckSetting("line 9 plain bulletin", "\"" + settings.plainBulletinPath + "\"");
    DoorCheckSetting("line 10 paging", "\"" + settings.pagingText + "\"" + (paging ? "  (on)" : "  (off)"));
    DoorCheckSetting("line 11 after it", "\"" + settings.delayText + "\"" +
                                             (delay > 0 ? "  (wait " + std::to_string(delay) + " seconds)"
                                                        : "  (ask for a key)"));
    std::string ansiWhy = BulletinUnusable(settings.ansiBulletinPath);
    std::string plainWhy = BulletinUnusable(settings.plainBulletinPath);
    std::string ansiGets = ansiWhy.empty() ? BulletinGets(settings.ansiBulletinPath, ansiWhy)
                                           : BulletinGets(settings.plainBulletinPath, plainWhy);
    DoorCheckSetting("ANSI callers get", ansiGets);
    DoorCheckSetting("other callers get", BulletinGets(settings.plainBulletinPath, plainWhy));
    DoorCheckSetting("this caller gets",
                     DoorSession.AnsiEnabled ? ansiGets : BulletinGets(settings.plainBulletinPath, plainWhy));
    if (!ansiWhy.empty())
        DoorCheckProblem(
            "the colour bulletin (line 8) \"" + settings.ansiBulletinPath + "\" cannot be used: " + ansiWhy,
            "put the colour bulletin there, or correct line 8; ANSI callers get the plain one meanwhile");
    if (!plainWhy.empty())
        DoorCheckProblem(
            "the plain bulletin (line 9) \"" + settings.plainBulletinPath + "\" cannot be used: " + plainWhy,
            "put the plain bulletin there, or correct line 9");
    bool shown = DoorSession.AnsiEnabled ? (ansiWhy.empty() || plainWhy.empty()) : plainWhy.empty();
    DoorCheckEnd(shown);
}

}  // namespace

std::string BulletinChoosePath(const BulletinSettings& settings) {
    // A caller without ANSI never has the colour bulletin looked at.
    if (!DoorSession.AnsiEnabled) return settings.plainBulletinPath;
    std::string why;
    if (SessionFileCheck(settings.ansiBulletinPath, why) == SetupReason::None)
        return settings.ansiBulletinPath;
    BulletinTellUnusable("the colour bulletin", settings.ansiBulletinPath, why, "the plain one is shown");
    return settings.plainBulletinPath;
}

void BulletinRun() {
    DoorSession.DoorName = "Sample Door";
    DoorSession.DoorVersion = std::string(kBulletinVersion);
    DoorSession.TextFg = 7;
    DoorSession.TextBg = 0;
    DoorSession.StatusFg = 0;
    DoorSession.StatusBg = 7;
    DoorSession.TypeAhead = false;
    DoorSession.ChecksOwnSettings = true;
    DoorStart();

    DoorSession.MorePrompt = BulletinMorePrompt();
    DoorSession.IdleMessage = "Apparently you've fallen asleep!";
    DoorSession.TimeUpMessage = "You're outta time for today!";
    std::string pressKeyPrompt = BulletinPressKeyPrompt();

    BulletinSettings settings;
    settings.ansiBulletinPath = NextConfigLine();
    settings.plainBulletinPath = NextConfigLine();
    settings.pagingText = NextConfigLine();
    settings.delayText = NextConfigLine();
    int16_t paging = BulletinPaging(settings.pagingText);
    int32_t delay = BulletinDelay(settings.delayText);

    if (DoorSession.CheckOnly) BulletinCheck(settings, paging, delay);

    PrintText(-1, AnsiColor(8, 0) + std::string(kBulletinBanner));
    std::string path = BulletinChoosePath(settings);
    if (path == settings.plainBulletinPath)
        BulletinTellUnusable("the plain bulletin", path, BulletinUnusable(path), "no bulletin is shown");
    ShowTextFile(-1, paging, path);

    if (delay > 0 && delay <= kMaxBulletinDelay)
        DelaySeconds(delay);
    else
        WaitForKey(pressKeyPrompt);
    DoorEnd(0);
}
