// The operator's two status rows at the bottom of the console.
#include "door/output/status.h"

#include <utility>

#include "door/output/ansi_build.h"
#include "door/output/ansi_local.h"
#include "door/session/session.h"
#include "platform/platform.h"

namespace {

constexpr int kStatusFirstRow = 24;
constexpr int kStatusSecondRow = 25;
constexpr int kStatusTextBottom = kStatusFirstRow - 1;  // the door's output keeps to rows 1-23

constexpr int kStatusNameWidth = 27;
constexpr int kStatusDoorWidth = 33;
constexpr int kStatusTimeWidth = 5;
constexpr int kStatusLocWidth = 27;
constexpr int kStatusNodeWidth = 15;
constexpr int kStatusMinutesWidth = 6;

// Restores colours through the interpreter without disturbing a sequence the
// door's output left half-sent: the rest of it may still come and must then
// be carried out as if the status line had never been drawn in between.
void StatusPrintLocalAside(const std::string& text) {
    int16_t state = DoorSession.AnsiParseState;
    std::string pending = std::move(DoorSession.AnsiPending);
    DoorSession.AnsiParseState = 0;
    DoorSession.AnsiPending.clear();
    PrintLocal(0, text);
    DoorSession.AnsiParseState = state;
    DoorSession.AnsiPending = std::move(pending);
}

}  // namespace

std::string PadField(const std::string& text, int width) {
    if (width <= 0) return "";
    size_t end = text.find_last_not_of(' ');
    std::string field = end == std::string::npos ? std::string() : text.substr(0, end + 1);
    field.resize(static_cast<size_t>(width), ' ');
    return field;
}

// The texts of the caller are fixed at the first drawing; only the minutes
// change later. Colours and cursor are left as the door had them.
void DrawStatusLine() {
    ConsoleShowCursor(false);
    int16_t fg = CurrentFg();
    int16_t bg = CurrentBg();
    bool blink = CurrentBlink() != 0;
    int row = ConsoleCursorRow();
    int col = ConsoleCursorColumn();
    // Output that just filled the last cell of row 23 still owes its move to
    // the next row; the drawing moves the cursor away and must not cancel it.
    bool wrapPending = ConsoleWrapPending();

    ConsoleSetWindow(kConsoleRows);
    if (DoorSession.StatusNameCache.empty()) {
        DoorSession.StatusNameCache = PadField(DoorSession.UserName, kStatusNameWidth);
        DoorSession.StatusDoorCache = PadField(DoorSession.DoorName, kStatusDoorWidth);
        DoorSession.StatusTimeIn = PadField(TimeOfDay().substr(0, kStatusTimeWidth), kStatusTimeWidth);
        DoorSession.StatusLocCache = PadField(DoorSession.CallerLocation, kStatusLocWidth);
        DoorSession.StatusNodeCache =
            PadField("[" + DoorSession.NodeText + "] " + DoorSession.ConnectText, kStatusNodeWidth);
    }
    std::string minutes = std::to_string(DoorSession.MinutesLeft);
    if (DoorSession.MinutesLeft >= 0) minutes.insert(minutes.begin(), ' ');
    minutes = PadField(minutes, kStatusMinutesWidth);

    ConsoleSetColor(DoorSession.StatusFg, DoorSession.StatusBg);
    // The fields hold what callers typed when they signed up: every byte is
    // shown as its glyph in one cell, so a tab or a form feed in a name can
    // neither move the cursor nor clear the operator's screen, and the
    // padding counts cells.
    ConsoleLocate(kStatusFirstRow, 1);
    ConsoleWriteGlyphs(" " + DoorSession.StatusNameCache + "  " + DoorSession.StatusDoorCache +
                       "  Time In: " + DoorSession.StatusTimeIn + " ");
    // The last cell of row 25 is the window's last cell: the console holds the
    // move to a new row back until something else is written, and the locate
    // below cancels it, so the screen never scrolls.
    ConsoleLocate(kStatusSecondRow, 1);
    ConsoleWriteGlyphs(" " + DoorSession.StatusLocCache + "  " + DoorSession.StatusNodeCache +
                       " F5 to kick    Minutes Left:" + minutes + " ");
    ConsoleSetWindow(kStatusTextBottom);

    if (DoorSession.AnsiEnabled) {
        StatusPrintLocalAside(AnsiColor(fg, bg) + (blink ? AnsiBlink() : ""));
    } else {
        ConsoleSetColor(DoorSession.TextFg, DoorSession.TextBg);
    }
    ConsoleLocate(row, col);
    if (wrapPending) ConsoleResumeWrap();
    ConsoleShowCursor(true);
    ConsoleDescribeSession({DoorSession.NodeText, DoorSession.ConnectText, DoorSession.UserName,
                            DoorSession.DoorName, DoorSession.MinutesLeft, DoorSession.StartSecs});
}

bool CheckTimeLeftAt(int32_t now) {
    SessionTimeVerdict verdict = SessionTimeLeftAt(DoorSession, now);
    if (verdict.minuteGone) {
        DoorSession.MinutesLeft = verdict.minutesLeft;
        DrawStatusLine();
    }
    return verdict.usedUp;
}

bool CheckTimeLeft() { return CheckTimeLeftAt(SessionClockSecs()); }

int32_t MsToNextTimeLeftCheck() {
    int64_t secs = SessionSecsToNextMinuteLeft(DoorSession, SessionClockSecs());
    return SessionRestMs(secs, ClockMsToNextTick());
}
