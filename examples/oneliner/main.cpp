// The one-liner wall: callers read the newest lines others have left on the
// wall, with paging, and add a line of their own, with a short note under it
// if they like. The wall is a plain text file beside the door.
#include <deque>
#include <string>
#include <vector>

#include "door/door.h"

namespace {

// The door's own configuration lines, after the library's seven.
constexpr const char* kDefaultWallPath = "oneliners.txt";  // line 8
constexpr int kDefaultShownLines = 40;                     // line 9
constexpr int kMaxShownLines = 500;

constexpr int16_t kMaxLineLength = 60;
constexpr int16_t kNoteMargin = 72;
constexpr int16_t kNoteLines = 3;
constexpr const char* kNotePrefix = "  ";

// What a caller may put on the wall: the printable characters of the PC
// character set, so that no control byte or colour sequence of one caller
// ever reaches the screens of the next ones.
std::string WallPrintable() {
    std::string allowed;
    for (int ch = 32; ch <= 254; ++ch)
        if (ch != 127) allowed += static_cast<char>(ch);
    return allowed;
}

// The newest lines of the wall, numbered from 1 as ShowLines shows them.
std::vector<std::string> WallRead(const std::string& path, int shown) {
    std::deque<std::string> newest;
    if (FileExists(path)) {
        const int16_t channel = FileFreeChannel();
        FileOpen(channel, path, FileMode::Read);
        while (!FileAtEnd(channel)) {
            newest.push_back(FileReadLine(channel));
            if (static_cast<int>(newest.size()) > shown) newest.pop_front();
        }
        FileClose(channel);
    }
    std::vector<std::string> lines{""};
    for (std::string& line : newest) lines.push_back(DoorSession.AnsiEnabled ? line : StripAnsi(line));
    return lines;
}

// The note as lines of the wall file: each indented, empty ones left out.
std::vector<std::string> WallNoteLines(const std::string& note) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start <= note.size()) {
        std::size_t end = note.find("\r\n", start);
        if (end == std::string::npos) end = note.size();
        if (end > start) lines.push_back(kNotePrefix + note.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

// A text as it may stand on the wall: control bytes and byte 127 (a caller
// name from the drop file holding ESC [ 8 m would hide the rest of the wall
// from the next ANSI caller) become blanks.
std::string WallClean(const std::string& text) {
    std::string clean = text;
    for (char& c : clean)
        if (static_cast<unsigned char>(c) < 32 || c == 127) c = ' ';
    return clean;
}

// The line and its note go on the wall as one record in one locked write, so
// the notes of two callers leaving their lines at once never mix.
bool WallAppend(const std::string& path, const std::string& line, const std::vector<std::string>& note) {
    std::string record = WallClean(DoorSession.UserName) + ": " + WallClean(line) + "\r\n";
    for (const std::string& noteLine : note) record += WallClean(noteLine) + "\r\n";
    std::string error;
    if (FileAppendRecord(path, record, error)) return true;
    PlatformWarn("cannot add to " + path + ": " + error);
    return false;
}

bool WallBlank(const std::string& text) { return text.find_first_not_of(' ') == std::string::npos; }

}  // namespace

int main(int argc, char** argv) {
    PlatformStart(argc, argv);

    DoorSession.DoorName = "One-Liner Wall";
    DoorSession.DoorVersion = "1.2";  // --version: "oneliner 1.2 (doorkit 3.0.0)"
    DoorSession.TextFg = 7;
    DoorSession.TextBg = 0;
    DoorSession.StatusFg = 15;
    DoorSession.StatusBg = 1;
    DoorSession.TypeAhead = false;
    DoorStart();

    const std::string reset = AnsiReset();
    const std::string bright = AnsiColor(15, 0);
    DoorSession.MorePrompt =
        reset + "-- " + bright + "Enter" + reset + " for more, " + bright + "S" + reset + " to stop --";
    DoorSession.IdleMessage = "Nobody at the keyboard? The wall will wait for you.";
    DoorSession.TimeUpMessage = "Your time is up for today. See you on the wall!";

    std::string wallPath = NextConfigLine();
    if (wallPath.empty()) wallPath = kDefaultWallPath;
    const std::string shownText = NextConfigLine();
    int shown = shownText.empty() ? kDefaultShownLines : static_cast<int>(NumberValue(shownText));
    if (shown < 1 || shown > kMaxShownLines) shown = kDefaultShownLines;

    PrintText(-1, AnsiColor(14, 0) + "The One-Liner Wall" + AnsiColor(7, 0));
    PrintText(-1, "");
    const std::vector<std::string> wall = WallRead(wallPath, shown);
    if (wall.size() == 1) PrintText(-1, "The wall is still empty. Be the first!");
    ShowLines(-1, true, wall);

    const std::string printable = WallPrintable();
    int16_t maxLength = kMaxLineLength;
    int16_t endMode = 1;
    PrintText(-1, "");
    const std::string line =
        InputLine("Your line (Enter alone leaves none): ", maxLength, endMode, printable, "");
    PrintText(-1, "");
    if (WallBlank(line)) {
        PrintText(-1, "Nothing added. Come back soon!");
        DoorEnd(0);
    }

    int16_t answerLength = 1;
    int16_t answerMode = 4;
    const std::string answer =
        InputLine("Add a short note under it (Y/N)? ", answerLength, answerMode, "YyNn", "ucase");
    PrintText(-1, "");
    std::vector<std::string> note;
    if (answer == "Y" || answer == "y") {
        PrintText(-1, "Up to three lines; Enter on an empty line ends the note.");
        int16_t margin = kNoteMargin;
        note = WallNoteLines(InputText(kNotePrefix, margin, kNotePrefix, kNoteLines, true, printable));
        PrintText(-1, "");
    }

    if (WallAppend(wallPath, line, note))
        PrintText(-1, "Thanks, " + WallClean(DoorSession.UserName) + ". Your line is on the wall.");
    else
        PrintText(-1, "Sorry, the wall cannot be written just now.");
    DoorEnd(0);
}
