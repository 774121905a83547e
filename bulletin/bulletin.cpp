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

std::string BulletinChoosePath(const BulletinSettings& settings) {
    // A caller without ANSI never has the colour bulletin looked at.
    if (DoorSession.AnsiEnabled && FileExists(settings.ansiBulletinPath)) return settings.ansiBulletinPath;
    return settings.plainBulletinPath;
}

void BulletinRun() {
    DoorSession.DoorName = "Sample Door";
    DoorSession.TextFg = 7;
    DoorSession.TextBg = 0;
    DoorSession.StatusFg = 0;
    DoorSession.StatusBg = 7;
    DoorSession.TypeAhead = false;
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

    PrintText(-1, AnsiColor(8, 0) + std::string(kBulletinBanner));
    ShowTextFile(-1, paging, BulletinChoosePath(settings));

    if (delay > 0 && delay <= kMaxBulletinDelay)
        DelaySeconds(delay);
    else
        WaitForKey(pressKeyPrompt);
    DoorEnd(0);
}
