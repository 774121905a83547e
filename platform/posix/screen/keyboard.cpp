// The operator's keyboard: the keys of the terminal the screen is drawn on,
// as a PC keyboard reports them. Ordinary keys are their PC byte; function,
// cursor and editing keys are 0 and the PC scan code, decoded from the
// terminal's own sequences by ncurses.
#define NCURSES_WIDECHAR 1
#include <curses.h>
#include <unistd.h>

#include <string>

#include "platform/platform.h"
#include "platform/posix/program/program.h"
#include "platform/posix/program/wait.h"
#include "platform/posix/screen/key_queue.h"
#include "platform/posix/screen/render.h"
#include "platform/screen/console_model.h"
#include "platform/text/cp437.h"

namespace {

constexpr uint8_t kKeyBackspace = 8;
constexpr uint8_t kKeyEnter = 13;
constexpr uint8_t kKeyDel = 127;
constexpr uint8_t kScanCtrlAt = 3;  // Ctrl-@ is an extended key on the PC

struct KeyScan {
    int curses;
    uint8_t scan;
};

constexpr KeyScan kKeyScanCodes[] = {
    {KEY_F(1), 59},
    {KEY_F(2), 60},
    {KEY_F(3), 61},
    {KEY_F(4), 62},
    {KEY_F(5), 63},
    {KEY_F(6), 64},
    {KEY_F(7), 65},
    {KEY_F(8), 66},
    {KEY_F(9), 67},
    {KEY_F(10), 68},
    {KEY_F(11), 133},
    {KEY_F(12), 134},
    {KEY_HOME, 71},
    {KEY_UP, 72},
    {KEY_PPAGE, 73},
    {KEY_LEFT, 75},
    {KEY_RIGHT, 77},
    {KEY_END, 79},
    {KEY_DOWN, 80},
    {KEY_NPAGE, 81},
    {KEY_IC, 82},
    {KEY_DC, 83},
    {KEY_BTAB, 15},
    // The keypad's corners and centre, and the Find and Select keys some
    // terminals send for Home and End.
    {KEY_A1, 71},
    {KEY_A3, 73},
    {KEY_B2, 76},
    {KEY_C1, 79},
    {KEY_C3, 81},
    {KEY_FIND, 71},
    {KEY_SELECT, 79},
};

// How long the platform's wait, having found nothing to read on the
// terminal, stands for the keyboard: the checks right after a wake-up then
// need not ask ncurses, which would poll the terminal again. A key typed in
// that moment is read at the next poll (the next wait sees it at once).
constexpr int64_t kKeyQuietLookMs = 2;  // a millisecond or two
int64_t KeyQuietUntilMs = 0;

void KeyPushExtended(uint8_t scan) {
    KeyPush(0);
    KeyPush(scan);
}

int KeyScanCode(int curses) {
    for (const KeyScan& entry : kKeyScanCodes) {
        if (entry.curses == curses) return entry.scan;
    }
    return -1;
}

// Moves every key ncurses can give into the queue, so that a wait that polls
// the terminal never sleeps on keys ncurses has already read.
void KeyboardPump() {
    wint_t wc;
    // Room for one more extended key; what does not fit stays unread.
    while (KeyQueue.count <= kKeyQueueBytes - 2) {
        int kind = wget_wch(stdscr, &wc);
        if (kind == ERR) return;
        KeyQueue.fromTerminal = true;
        if (kind == KEY_CODE_YES) {
            int code = static_cast<int>(wc);
            if (code == KEY_RESIZE) {
                // ncurses' own note of a size the renderer has already taken
                // (the resize signal is the renderer's).
            } else if (code == KEY_BACKSPACE) {
                KeyPush(kKeyBackspace);
            } else if (code == KEY_ENTER) {
                KeyPush(kKeyEnter);
            } else if (int scan = KeyScanCode(code); scan >= 0) {
                KeyPushExtended(static_cast<uint8_t>(scan));
            }
            continue;
        }
        if (wc == 0) {
            KeyPushExtended(kScanCtrlAt);
        } else if (wc == kKeyDel) {
            KeyPush(kKeyBackspace);  // the Backspace key of most terminals
        } else if (int byte = Cp437FromUnicode(static_cast<char32_t>(wc)); byte >= 0) {
            KeyPush(static_cast<uint8_t>(byte));
        }
    }
}

// The keyboard in the door's waits: watched only by a wait that keys end.
int KeyboardWaitFill(pollfd* slots, int room, int32_t&, WaitWake wake) {
    if (room < 1 || !WaitWakesForKeys(wake) || KeyboardFd() < 0) return 0;
    slots[0] = {STDIN_FILENO, POLLIN, 0};
    return 1;
}

// A hang-up there is the operator's terminal going; what the poll found
// stands for the keyboard's next look.
WaitAfter KeyboardWaitTake(const pollfd* slots, int count, int ready, WaitWake) {
    if (count < 1 || ready < 0) return WaitAfter::GoesOn;
    short seen = slots[0].revents;
    if (seen & (POLLHUP | POLLERR | POLLNVAL)) {
        RenderForgetTerminal();
    } else {
        KeyboardWaitDone((seen & POLLIN) != 0);
    }
    return seen != 0 ? WaitAfter::Ends : WaitAfter::GoesOn;
}

}  // namespace

void KeyboardArm() { WaitJoin({1, nullptr, KeyboardWaitFill, KeyboardWaitTake}); }

int KeyboardFd() { return RenderActive() ? STDIN_FILENO : -1; }

bool KeyWaiting() {
    if (!RenderStart()) {
        // Headless, or the terminal was handed back (it may carry the caller):
        // only keys from an attached console count.
        if (KeyQueue.fromTerminal) KeyQueue.count = 0;
        KeyQueue.fromTerminal = false;
        return KeyQueue.count > 0;
    }
    if (KeyQueue.count > 0) return true;
    if (KeyQuietUntilMs != 0 && ClockMonotonicMs() < KeyQuietUntilMs) return false;
    KeyQuietUntilMs = 0;
    KeyboardPump();
    return KeyQueue.count > 0;
}

void KeyboardWaitDone(bool readable) {
    KeyQuietUntilMs = readable ? 0 : ClockMonotonicMs() + kKeyQuietLookMs;
}

std::string ReadKey() {
    if (!KeyWaiting()) return "";
    std::string key(1, static_cast<char>(KeyPop()));
    if (key[0] == '\0' && KeyQueue.count > 0) key += static_cast<char>(KeyPop());
    return key;
}
