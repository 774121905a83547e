// Line input: one line with a length limit and an echo filter, several lines
// with word wrap.
#include "door/input/line_input.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "door/input/keys.h"
#include "door/output/ansi_local.h"
#include "door/output/output.h"
#include "door/session/session.h"
#include "platform/platform.h"

namespace {

constexpr char kBackspace = 8;
// What the Backspace key sends on most terminals today; it erases as 8 does.
constexpr char kDelete = 127;
constexpr char kEnter = 13;
constexpr char kEscape = 27;
// A caller's cursor or function key arrives as ESC [ ... or ESC O ...; longer
// runs are not one key.
constexpr std::size_t kMaxKeySequence = 16;

// The accented letters of the PC character set that have a case partner.
struct InputCasePair {
    uint8_t lower, upper;
};
constexpr InputCasePair kInputCasePairs[] = {
    {132, 142}, {148, 153}, {129, 154}, {130, 144}, {164, 165}, {134, 143}, {135, 128},
};

char InputUpperByte(char ch) {
    const auto byte = static_cast<uint8_t>(ch);
    if (byte >= 'a' && byte <= 'z') return static_cast<char>(byte - 'a' + 'A');
    for (const InputCasePair& pair : kInputCasePairs)
        if (byte == pair.lower) return static_cast<char>(pair.upper);
    return ch;
}

char InputLowerByte(char ch) {
    const auto byte = static_cast<uint8_t>(ch);
    if (byte >= 'A' && byte <= 'Z') return static_cast<char>(byte - 'A' + 'a');
    for (const InputCasePair& pair : kInputCasePairs)
        if (byte == pair.upper) return static_cast<char>(pair.lower);
    return ch;
}

std::string InputUpper(std::string text) {
    for (char& ch : text) ch = InputUpperByte(ch);
    return text;
}

std::string InputLower(std::string text) {
    for (char& ch : text) ch = InputLowerByte(ch);
    return text;
}

bool InputIsBackspace(const std::string& key) { return key[0] == kBackspace || key[0] == kDelete; }

// A key passes when no allowed set is given, or when it occurs whole in the
// allowed set; Backspace (either byte) and Enter always pass.
bool InputKeyAllowed(const std::string& key, const std::string& allowed) {
    if (allowed.empty()) return true;
    return (allowed + kBackspace + kEnter + kDelete).find(key) != std::string::npos;
}

// What the caller sees for an accepted key, by the filter in lower case.
std::string InputEcho(const std::string& key, const std::string& filterWord, const std::string& filter) {
    if (filterWord == "ucase") return InputUpper(key);
    if (filterWord == "lcase") return InputLower(key);
    if (filterWord == "null") return "";
    if (filter.empty()) return key;
    // One mask character per byte stored, so that each Backspace, which
    // erases one column, takes back exactly one of them.
    return std::string(key.size(), filter[0]);
}

bool InputLineEnds(int16_t endMode, bool enter, std::size_t length, int16_t maxLength) {
    const bool full = length == static_cast<std::size_t>(maxLength);
    switch (endMode) {
        case 2:
            return enter || full;
        case 3:
            return enter && full;
        case 4:
            return full;
        default:
            return enter;
    }
}

// The text as returned: a blank typed just before a line end is dropped.
std::string InputTidyText(const std::string& text) {
    std::string tidy;
    tidy.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == ' ' && text.compare(i + 1, 2, kCrLf) == 0) continue;
        tidy += text[i];
    }
    return tidy;
}

// The word being typed, as the console shows it left of the cursor back to
// the line start, or "" when it fills the line to the margin. The console is
// only believed while it agrees with the text: when an echoed control byte
// has moved the cursor, nothing is moved.
std::string InputWordToWrap(const std::string& text, std::size_t lineBegin, int lineStart, int rightMargin) {
    const int row = ConsoleCursorRow();
    const int col = ConsoleCursorColumn();
    std::string word;
    for (int c = std::min(col - 1, kConsoleCols); c >= lineStart && c >= 1; --c) {
        const auto ch = static_cast<char>(ConsoleCharAt(row, c));
        if (ch == ' ') break;
        word.insert(word.begin(), ch);
    }
    if (static_cast<int>(word.size()) == rightMargin - lineStart) return "";
    const std::size_t lineLength = text.size() - lineBegin;
    if (word.size() > lineLength || text.compare(text.size() - word.size(), word.size(), word) != 0)
        return "";
    return word;
}

// Several-line input as it grows: the text so far and the line the caller
// is typing on.
struct InputLines {
    std::string text;
    std::size_t lineBegin = 0;  // where the current line starts in text
    int lineCount = 1;
    int lineStart = 0;  // the console column where the current line starts
};

// Ends the line in the text and moves the caller to a new line after the
// prefix; that is where the new line starts.
void InputStartLine(InputLines& lines, const std::string& prefix) {
    lines.text += kCrLf;
    lines.lineBegin = lines.text.size();
    PrintText(0, kCrLf + prefix);
    ++lines.lineCount;
    lines.lineStart = ConsoleCursorColumn();
}

// Never back past the start of the line, on screen or in the text.
void InputTextBackspace(InputLines& lines) {
    if (lines.text.size() > lines.lineBegin && ConsoleCursorColumn() > lines.lineStart) {
        PrintText(0, "\b \b");
        lines.text.pop_back();
    }
}

// The key reaches the margin in the middle of a word: the word goes to the
// next line with it.
void InputTextWrapWord(InputLines& lines, const std::string& key, const std::string& prefix,
                       int rightMargin) {
    std::string word = InputWordToWrap(lines.text, lines.lineBegin, lines.lineStart, rightMargin);
    // A word too long to fit after the prefix either stays where it is;
    // moving it would only push it over the margin again and use up the
    // caller's lines.
    const std::size_t nextStart = 1 + StripAnsi(prefix).size();
    if (nextStart - 1 + word.size() + key.size() >= static_cast<std::size_t>(rightMargin)) word.clear();
    if (!word.empty()) PrintText(0, std::string(word.size(), kBackspace) + std::string(word.size(), ' '));
    lines.text.erase(lines.text.size() - word.size());
    InputStartLine(lines, prefix);
    lines.text += word + key;
    PrintText(0, word + key);
}

// A typed key, neither Backspace nor Enter: stored and shown, at the margin
// with a new line or the word wrapped; true when it filled the last line.
bool InputTextType(InputLines& lines, const std::string& key, const std::string& prefix, int rightMargin,
                   int maxLines) {
    if (ConsoleCursorColumn() - 1 + static_cast<int>(key.size()) < rightMargin) {
        lines.text += key;
        PrintText(0, key);
        return false;
    }
    if (lines.lineCount >= maxLines) {
        lines.text += key;
        PrintText(0, key);
        return true;
    }
    if (key == " ") {
        lines.text += key;
        InputStartLine(lines, prefix);
        return false;
    }
    InputTextWrapWord(lines, key, prefix, rightMargin);
    return false;
}

}  // namespace

// Length of the key that starts at pos of a key text. One poll may hold many
// keys (fast typing, a terminal that sends a whole line at once); each is
// taken on its own, except that an extended key (0 and its scan code) and a
// caller's cursor-key sequence stay whole, so they are accepted or refused
// as one key and never half stored.
std::size_t InputKeyLength(const std::string& keys, std::size_t pos) {
    const std::size_t left = keys.size() - pos;
    if (keys[pos] == '\0' && left >= 2) return 2;
    if (keys[pos] != kEscape || left < 2 || (keys[pos + 1] != '[' && keys[pos + 1] != 'O')) return 1;
    std::size_t len = 2;
    while (len < left && len < kMaxKeySequence) {
        const auto byte = static_cast<uint8_t>(keys[pos + len]);
        ++len;
        if (byte >= 0x40 && byte <= 0x7E) break;  // the final byte ends the sequence
    }
    return len;
}

std::string InputLine(const std::string& prompt, int16_t& maxLength, int16_t& endMode,
                      const std::string& allowed, const std::string& filter) {
    PrintPrompt(prompt);
    if (endMode < 1 || endMode > 4) endMode = 1;
    if (maxLength < 1) maxLength = 1;
    if (!DoorSession.TypeAhead) DiscardInput();

    const std::string filterWord = InputLower(filter);
    const auto limit = static_cast<std::size_t>(maxLength);
    std::string text;
    for (;;) {
        const std::string keys = AwaitKeys();
        for (std::size_t pos = 0; pos < keys.size();) {
            const std::size_t len = InputKeyLength(keys, pos);
            const std::string key = keys.substr(pos, len);
            pos += len;
            const bool enter = key[0] == kEnter;
            if (InputKeyAllowed(key, allowed)) {
                if (InputIsBackspace(key)) {
                    if (!text.empty()) {
                        // With a hidden echo there is nothing on the line to erase.
                        if (filterWord != "null") PrintText(0, "\b \b");
                        text.pop_back();
                    }
                } else if (!enter && text.size() + key.size() <= limit) {
                    text += key;
                    PrintText(0, InputEcho(key, filterWord, filter));
                }
            }
            if (InputLineEnds(endMode, enter, text.size(), maxLength)) return text;
            // Enter takes the rest of its key text with it (a terminal's line
            // feed after the carriage return is not a typed key).
            if (enter) break;
        }
    }
}

std::string InputText(const std::string& prompt, int16_t& rightMargin, const std::string& prefix,
                      int16_t maxLines, bool emptyLineEnds, const std::string& allowed) {
    PrintPrompt(prompt);
    if (rightMargin > kConsoleCols || rightMargin <= ConsoleCursorColumn()) rightMargin = kConsoleCols;
    if (!DoorSession.TypeAhead) DiscardInput();

    InputLines lines;
    lines.lineStart = ConsoleCursorColumn();
    for (;;) {
        const std::string keys = AwaitKeys();
        for (std::size_t pos = 0; pos < keys.size();) {
            const std::size_t len = InputKeyLength(keys, pos);
            const std::string key = keys.substr(pos, len);
            pos += len;
            if (!InputKeyAllowed(key, allowed)) continue;
            if (InputIsBackspace(key)) {
                InputTextBackspace(lines);
            } else if (key[0] == kEnter) {
                const bool emptyLine = emptyLineEnds && ConsoleCursorColumn() == lines.lineStart;
                if (emptyLine || lines.lineCount >= maxLines) return InputTidyText(lines.text);
                InputStartLine(lines, prefix);
                break;  // Enter takes the rest of its key text with it
            } else if (InputTextType(lines, key, prefix, rightMargin, maxLines)) {
                return InputTidyText(lines.text);
            }
        }
    }
}
