// Arbitrary keys into the line inputs, from the operator's keyboard or as
// bursts from the caller's line: the returned text never exceeds the length
// and line limits, nor the margin when every key prints as one column; it
// holds only allowed keys, the corrected arguments are in range, and the
// cursor never leaves the text window.
//
// Input: a selector byte (bit 0: InputText instead of InputLine; bit 1: keys
// arrive from the caller in bursts; bit 2: caller without ANSI; bit 3: an
// empty line ends InputText), the arguments, a prompt, then the keys. Every
// run ends: ten Enter keys follow the scripted ones, and after them the
// inactivity limit ends the session.
#include <vector>

#include "fuzz_support.h"

namespace {

constexpr int16_t kFuzzIdleSecs = 5;
constexpr int kFuzzClosingEnters = 10;

std::string FuzzFilter(FuzzBytes& in) {
    switch (uint8_t pick = in.Next() % 8) {
        case 0:
            return "";
        case 1:
            return "ucase";
        case 2:
            return "LCase";
        case 3:
            return "NULL";
        case 4:
            return "*";
        default:
            return in.Take(pick - 4);
    }
}

void CheckCursor() {
    ConsoleBounds window = ConsoleWindow();
    FUZZ_CHECK(window.top == 1 && window.bottom == 23, "text window not rows 1 to 23");
    FUZZ_CHECK(ConsoleCursorRow() >= window.top && ConsoleCursorRow() <= window.bottom,
               "cursor row outside the window");
    FUZZ_CHECK(ConsoleCursorColumn() >= window.left && ConsoleCursorColumn() <= window.right,
               "cursor column outside the window");
}

void CheckAllowed(const std::string& text, const std::string& allowed) {
    if (allowed.empty()) return;
    std::string keys = allowed + "\b\r";
    for (char ch : text) FUZZ_CHECK(keys.find(ch) != std::string::npos, "returned a key that is not allowed");
}

std::vector<std::string> FuzzSplitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t at = 0;
    for (;;) {
        size_t stop = text.find("\r\n", at);
        lines.push_back(text.substr(at, stop == std::string::npos ? std::string::npos : stop - at));
        if (stop == std::string::npos) return lines;
        at = stop + 2;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzBytes in{data, size};
    uint8_t selector = in.Next();
    bool multiLine = selector & 1;
    bool remote = selector & 2;
    bool emptyLineEnds = selector & 8;

    int16_t maxLength = static_cast<int8_t>(in.Next());
    int16_t endMode = static_cast<int8_t>(in.Next());
    int16_t rightMargin = static_cast<int8_t>(in.Next());
    int16_t maxLines = static_cast<int16_t>(in.Next() % 6);
    std::string allowed = in.Take(in.Next() % 8);
    std::string filter = FuzzFilter(in);
    std::string prefix = in.Take(in.Next() % 4);
    std::string prompt = in.Take(in.Next() % 12);

    FuzzFreshSession();
    DoorSession.DoorName = "Sample Door";
    DoorSession.TextFg = 7;
    DoorSession.StatusBg = 7;
    ApplyLocalDefaults();
    DoorSession.IdleLimitSecs = kFuzzIdleSecs;
    if (selector & 4) DoorSession.AnsiEnabled = false;
    if (remote) {
        DoorSession.LocalMode = false;
        DoorSession.ComPort = 1;
        DoorSession.ComPortText = "COM1:";
        SerialOpen(kRemoteChannel, "COM1:38400,N,8,1,DT");
        DoorSession.RemoteActive = true;
    }
    StartClock();
    ClearScreen();

    // Keys arrive a little apart, after the input has started. Whether each
    // takes one column when echoed decides whether line lengths in bytes can
    // be held to the margin: a control byte or an escape sequence echoed to
    // the console moves the cursor instead, and so does a prompt or prefix
    // that holds one or leaves one unfinished.
    auto printing = [](const std::string& text, bool editing) {
        for (unsigned char ch : text)
            if ((ch < 32 && !(editing && (ch == '\b' || ch == '\r'))) || ch == 27) return false;
        return true;
    };
    bool printingKeys = printing(prompt, false) && printing(prefix, false);
    int64_t at = FakeNowMs();
    while (in.size > 0) {
        at += 7;
        std::string key;
        if (remote) {
            key = in.Take(in.Next() % 8 + 1);
        } else {
            key = in.Take(1);
            if (key == std::string(1, '\0')) key += in.Take(1);
        }
        if (multiLine && key.size() > 1)
            for (char& ch : key)
                if (ch == '\r' || ch == '\n') ch = 'x';
        printingKeys = printingKeys && printing(key, true);
        if (remote)
            FakeSerialIn(key, at);
        else
            FakeKey(key, at);
    }
    for (int i = 0; i < kFuzzClosingEnters; ++i) FakeKey("\r", at += 7);

    try {
        if (!multiLine) {
            std::string text = InputLine(prompt, maxLength, endMode, allowed, filter);
            FUZZ_CHECK(maxLength >= 1 && endMode >= 1 && endMode <= 4, "arguments not corrected");
            FUZZ_CHECK(static_cast<int>(text.size()) <= maxLength, "line longer than its limit");
            CheckAllowed(text, allowed);
        } else {
            std::string text = InputText(prompt, rightMargin, prefix, maxLines, emptyLineEnds, allowed);
            FUZZ_CHECK(rightMargin >= 2 && rightMargin <= kConsoleCols, "right margin not corrected");
            std::vector<std::string> lines = FuzzSplitLines(text);
            if (maxLines >= 1)
                FUZZ_CHECK(static_cast<int>(lines.size()) <= maxLines, "more lines than allowed");
            // The first line starts after the prompt, every later one after the
            // prefix (the screen is clear and the cursor at column 1 before the
            // prompt); none may reach past the margin.
            int firstStart = 1 + static_cast<int>(prompt.size());
            int laterStart = 1 + static_cast<int>(prefix.size());
            if (printingKeys) {
                FUZZ_CHECK(firstStart + static_cast<int>(lines[0].size()) - 1 <= rightMargin,
                           "the first line runs past the right margin");
                for (size_t i = 1; i < lines.size() && laterStart < rightMargin; ++i)
                    FUZZ_CHECK(laterStart + static_cast<int>(lines[i].size()) - 1 <= rightMargin,
                               "a line runs past the right margin");
            }
            std::string keys = text;
            for (size_t cut; (cut = keys.find("\r\n")) != std::string::npos;) keys.erase(cut, 2);
            CheckAllowed(keys, allowed);
        }
    } catch (const FakeExit& exit) {
        FUZZ_CHECK(exit.code == 0, "the input ended the session with a non-zero code");
    }
    CheckCursor();
    return 0;
}
