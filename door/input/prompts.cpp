// The paging prompt and the keypress prompt. Both wait through the key poll,
// so the caller's time, the inactivity limit, the carrier and F5 stay in force
// while the door waits, and both leave the line and the colours as they found
// them.
#include "door/input/prompts.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "door/input/keys.h"
#include "door/input/line_input.h"
#include "door/output/ansi_build.h"
#include "door/output/ansi_local.h"
#include "door/output/output.h"
#include "door/session/session.h"
#include "platform/platform.h"

namespace {

// The more-prompt is wiped with 79 blanks: they stop short of the last column,
// so neither the caller's screen nor the console wraps to the next row.
constexpr int kPromptEraseWidth = 79;

struct PromptColors {
    int16_t fg, bg, blink;
};

PromptColors PromptSaveColors() { return PromptColors{CurrentFg(), CurrentBg(), CurrentBlink()}; }

// Sends the colours in force before the prompt; a caller without ANSI gets
// nothing, as the builders give empty texts then.
void PromptRestoreColors(const PromptColors& saved) {
    std::string colors = AnsiColor(saved.fg, saved.bg);
    if (saved.blink != 0) colors += AnsiBlink();
    if (!colors.empty()) PrintText(0, colors);
}

// The first key of a poll that answers the more-prompt, or "". A poll may
// bring several keys at once (CR LF from a terminal that sends both, "S" and
// Enter from a line-mode client): they are taken in order, and what follows
// the answer is dropped. An extended key or a cursor-key sequence is one key,
// so the S in ESC O S (F4) answers nothing.
std::string PromptMoreAnswer(const std::string& keys) {
    for (std::size_t pos = 0; pos < keys.size();) {
        std::size_t len = InputKeyLength(keys, pos);
        if (len == 1 && (keys[pos] == '\r' || keys[pos] == 's' || keys[pos] == 'S'))
            return keys.substr(pos, 1);
        pos += len;
    }
    return "";
}

}  // namespace

std::string MorePause() {
    PromptColors saved = PromptSaveColors();
    // Type-ahead is what was typed before the prompt went out: a reply to the
    // prompt may come the moment its text arrives, and must not be lost.
    if (!DoorSession.TypeAhead) DiscardInput();
    PrintPrompt(DoorSession.AnsiEnabled ? DoorSession.MorePrompt : StripAnsi(DoorSession.MorePrompt));

    std::string answer;
    do {
        answer = PromptMoreAnswer(AwaitKeys());
    } while (answer.empty());

    PrintText(0, "\r" + std::string(kPromptEraseWidth, ' ') + "\r");
    PromptRestoreColors(saved);
    return answer;
}

void WaitForKey(const std::string& prompt) {
    PromptColors saved = PromptSaveColors();
    if (!DoorSession.TypeAhead) DiscardInput();
    PrintPrompt(prompt);
    AwaitKeys();

    // Only the part of the prompt on the cursor's own row can be backed over.
    int visible = static_cast<int>(StripAnsi(prompt).size());
    int erase = std::min(visible, ConsoleCursorColumn() - 1);
    if (erase > 0) {
        std::string back(erase, '\b');
        PrintText(0, back + std::string(erase, ' ') + back);
    }
    PromptRestoreColors(saved);
}
