// The local ANSI interpreter: recognises the control sequences in the output
// the caller receives and carries them out on the operator's console, so the
// operator sees the caller's screen rather than the raw escape bytes.
#include "door/output/ansi_local.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "door/output/ansi_colors.h"
#include "door/session/session.h"
#include "platform/platform.h"

namespace {

constexpr char kEsc = 27;

// Longest sequence collected, ESC and "[" included. The library's own
// sequences are under 20 bytes; a run of parameter bytes longer than this
// is treated like any other byte that breaks a sequence: everything collected
// is shown as text and the interpreter is back in plain text. Memory stays
// bounded whatever the caller's output holds, and the operator sees that
// something odd was sent instead of the door silently swallowing it.
constexpr size_t kMaxPendingSequence = 64;

// A parameter larger than this lies outside any window already; capping it
// keeps the cursor arithmetic from overflowing on a run of digits.
constexpr int kAnsiMaxNumber = 32767;

// Values of DoorSession.AnsiParseState.
enum class LocalAnsiState : int16_t {
    Text = 0,     // plain text
    Escape = 1,   // after ESC
    Bracket = 2,  // after ESC "["
    Params = 3,   // inside the parameter bytes
};

// What the recogniser asks its user to do with one byte.
enum class LocalAnsiAction {
    Collect,      // the byte was added to the pending sequence; nothing to show
    ShowByte,     // plain text: show the byte
    ShowEscape,   // a second ESC: show the first one, the new one starts over
    ShowPending,  // the sequence broke: show the pending bytes and the byte
    Command,      // the sequence is complete: pending bytes plus the final byte
};

bool LocalAnsiIsParameter(unsigned char ch) {
    return (ch >= '0' && ch <= '9') || ch == '?' || ch == '=' || ch == ';';
}
bool LocalAnsiIsFinal(unsigned char ch) { return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z'); }

// One step of the recogniser shared by the console and StripAnsi. For
// ShowPending and Command the pending text still holds the collected bytes;
// the user takes them and then clears it.
LocalAnsiAction LocalAnsiStep(LocalAnsiState& state, std::string& pending, unsigned char ch) {
    switch (state) {
        case LocalAnsiState::Text:
            if (ch != kEsc) return LocalAnsiAction::ShowByte;
            pending.assign(1, kEsc);
            state = LocalAnsiState::Escape;
            return LocalAnsiAction::Collect;
        case LocalAnsiState::Escape:
            if (ch == '[') {
                pending.push_back('[');
                state = LocalAnsiState::Bracket;
                return LocalAnsiAction::Collect;
            }
            if (ch == kEsc) return LocalAnsiAction::ShowEscape;
            state = LocalAnsiState::Text;
            return LocalAnsiAction::ShowPending;
        case LocalAnsiState::Bracket:
        case LocalAnsiState::Params:
            if (LocalAnsiIsFinal(ch)) {
                state = LocalAnsiState::Text;
                return LocalAnsiAction::Command;
            }
            if (LocalAnsiIsParameter(ch) && pending.size() < kMaxPendingSequence) {
                pending.push_back(static_cast<char>(ch));
                state = LocalAnsiState::Params;
                return LocalAnsiAction::Collect;
            }
            state = LocalAnsiState::Text;
            return LocalAnsiAction::ShowPending;
    }
    state = LocalAnsiState::Text;
    return LocalAnsiAction::ShowByte;
}

// The number at the start of text: its run of decimal digits, 0 when there is
// none, capped at kAnsiMaxNumber.
int LocalAnsiNumber(std::string_view text) {
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') break;
        value = std::min(value * 10 + (c - '0'), kAnsiMaxNumber);
    }
    return value;
}

// CUP/HVP. The row is the first number and the column the number after the
// first ";". Without a ";" the column is 1, as the caller's terminal reads it;
// an empty row or column reads as 0 and leaves the cursor where it is.
void LocalAnsiLocate(std::string_view params, const ConsoleBounds& win) {
    size_t semicolon = params.find(';');
    int row = LocalAnsiNumber(params);
    int col = semicolon == std::string_view::npos ? 1 : LocalAnsiNumber(params.substr(semicolon + 1));
    if (row >= win.top && row <= win.bottom && col >= win.left && col <= win.right) ConsoleLocate(row, col);
}

// CUU/CUD/CUF/CUB. A count of 0 or none moves one step, except for the exact
// parameter "0", which does not move at all; moves stop at the window's edge.
void LocalAnsiMove(char final, std::string_view params, const ConsoleBounds& win) {
    int n = LocalAnsiNumber(params);
    if (n == 0) n = 1;
    int row = ConsoleCursorRow();
    int col = ConsoleCursorColumn();
    bool vertical = final == 'A' || final == 'B';
    int target = 0;
    switch (final) {
        case 'A':
            target = row - n;
            break;
        case 'B':
            target = row + n;
            break;
        case 'C':
            target = col + n;
            break;
        case 'D':
            target = col - n;
            break;
    }
    if (vertical) {
        target = std::clamp(target, win.top, win.bottom);
        if (params == "0") target = row;
        ConsoleLocate(target, kConsoleKeep);
    } else {
        target = std::clamp(target, win.left, win.right);
        if (params == "0") target = col;
        ConsoleLocate(kConsoleKeep, target);
    }
}

// SGR. Each parameter acts at once on the console's colours, so a later one
// sees what an earlier one did ("1;31" is light red, "31" alone keeps the
// brightness the foreground had).
void LocalAnsiColors(std::string_view params) {
    size_t start = 0;
    while (true) {
        size_t end = params.find(';', start);
        int v = LocalAnsiNumber(params.substr(start, end == std::string_view::npos ? end : end - start));
        int fg = CurrentFg();
        if (v == 0) {
            ConsoleSetColor(7, 0);
        } else if (v == 1) {
            if (fg < 8) ConsoleSetColor(fg + 8);
        } else if (v == 5) {
            ConsoleSetColor(fg + 16);
        } else if (v >= 30 && v <= 37) {
            int pc = kAnsiPcColor[v - 30];
            ConsoleSetColor(fg >= 8 ? pc + 8 : pc);
        } else if (v >= 40 && v <= 47) {
            ConsoleSetColor(kConsoleKeep, kAnsiPcColor[v - 40]);
        }
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
}

}  // namespace

void LocalPutChar(char ch) {
    // Carriage return, line feed and backspace act even inside a sequence and
    // leave it pending: a bulletin line may end in the middle of one.
    switch (static_cast<unsigned char>(ch)) {
        case 13:
            ConsoleLocate(kConsoleKeep, 1);
            return;
        case 10: {
            // Straight down, as the caller's terminal moves on a bare line feed.
            int col = ConsoleCursorColumn();
            ConsoleNewLine();
            ConsoleLocate(kConsoleKeep, col);
            return;
        }
        case 8: {
            int col = ConsoleCursorColumn();
            if (col > ConsoleWindow().left) ConsoleLocate(kConsoleKeep, col - 1);
            return;
        }
    }

    auto state = static_cast<LocalAnsiState>(DoorSession.AnsiParseState);
    std::string& pending = DoorSession.AnsiPending;
    LocalAnsiAction action = LocalAnsiStep(state, pending, static_cast<unsigned char>(ch));
    DoorSession.AnsiParseState = static_cast<int16_t>(state);
    switch (action) {
        case LocalAnsiAction::Collect:
            break;
        case LocalAnsiAction::ShowByte:
            ConsoleWrite(std::string(1, ch));
            break;
        case LocalAnsiAction::ShowEscape:
            ConsoleWrite(pending);  // pending is the one earlier ESC and stays so
            break;
        case LocalAnsiAction::ShowPending:
            pending.push_back(ch);
            ConsoleWrite(pending);
            pending.clear();
            break;
        case LocalAnsiAction::Command: {
            std::string seq = pending.size() > 2 ? pending.substr(2) : std::string();
            seq.push_back(ch);
            pending.clear();
            LocalAnsiCommand(seq);
            break;
        }
    }
}

void PrintLocal(int16_t lineEnd, std::string text) {
    if (lineEnd != 0) text += DoorSession.CrLf;
    for (char ch : text) LocalPutChar(ch);
}

void LocalAnsiCommand(const std::string& seq) {
    if (seq.empty()) return;
    char final = seq.back();
    std::string_view params(seq.data(), seq.size() - 1);
    ConsoleBounds win = ConsoleWindow();
    switch (final) {
        case 'H':  // CUP, cursor position
        case 'f':  // HVP, horizontal and vertical position
            LocalAnsiLocate(params, win);
            break;
        case 'A':  // CUU, cursor up
        case 'B':  // CUD, cursor down
        case 'C':  // CUF, cursor forward
        case 'D':  // CUB, cursor backward
            LocalAnsiMove(final, params, win);
            break;
        case 's':  // SCOSC, save cursor position
            DoorSession.SavedRow = static_cast<int16_t>(ConsoleCursorRow());
            DoorSession.SavedCol = static_cast<int16_t>(ConsoleCursorColumn());
            break;
        case 'u': {  // SCORC, restore cursor position; nothing before a save
            int row = DoorSession.SavedRow;
            int col = DoorSession.SavedCol;
            if (row >= win.top && row <= win.bottom && col >= win.left && col <= win.right)
                ConsoleLocate(row, col);
            break;
        }
        case 'J':  // ED, erase in display: only the whole window
            if (seq == "2J") ConsoleWrite(std::string(1, 12));
            break;
        case 'K':  // EL, erase in line: only from the cursor to the line's end
            if (seq == "K") {
                int row = ConsoleCursorRow();
                int col = ConsoleCursorColumn();
                // Locating first drops a move to the next row still pending
                // from a write into the window's last cell, so the blanks go
                // on this row and nothing scrolls.
                ConsoleLocate(row, col);
                ConsoleWrite(std::string(std::max(win.right - col + 1, 0), ' '));
                ConsoleLocate(row, col);
            }
            break;
        case 'm':  // SGR, select graphic rendition
            LocalAnsiColors(params);
            break;
        default:  // anything else is swallowed
            break;
    }
}

// The same recognition as the console's, with the same bound, so a prompt
// measured with it is as wide as the operator sees it.
std::string StripAnsi(const std::string& text) {
    std::string result;
    result.reserve(text.size());
    LocalAnsiState state = LocalAnsiState::Text;
    std::string pending;
    for (char ch : text) {
        switch (LocalAnsiStep(state, pending, static_cast<unsigned char>(ch))) {
            case LocalAnsiAction::Collect:
                break;
            case LocalAnsiAction::ShowByte:
                result.push_back(ch);
                break;
            case LocalAnsiAction::ShowEscape:
                result.push_back(kEsc);
                break;
            case LocalAnsiAction::ShowPending:
                result += pending;
                result.push_back(ch);
                pending.clear();
                break;
            case LocalAnsiAction::Command:
                pending.clear();
                break;
        }
    }
    return result;  // a sequence still pending at the end is dropped
}

int16_t CurrentFg() { return ConsoleAttribute() & 0x0F; }
int16_t CurrentBg() { return (ConsoleAttribute() & 0x7F) >> 4; }
int16_t CurrentBlink() { return ConsoleAttribute() & 0x80 ? -1 : 0; }
