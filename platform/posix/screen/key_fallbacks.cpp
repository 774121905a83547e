// The function-key sequences of the common terminals, taught to ncurses
// beside those the terminal type lists, once the screen is taken up.
#define NCURSES_WIDECHAR 1
#include <curses.h>

#include "platform/posix/screen/render.h"

namespace {

// What the common terminals send for their function keys, decoded whatever
// the terminal type says: a type with no F5 (vt220, ansi), or one that names
// another sequence than the terminal really sends (the Linux console's type
// inside tmux or screen), must still let the operator kick the caller.
struct KeyFallback {
    const char* sequence;
    int curses;
};

constexpr KeyFallback kKeyFallbacks[] = {
    // F5: xterm and the vt220 family; the Linux console; PuTTY's VT100+
    // function keys; SCO consoles and PuTTY's SCO function keys.
    {"\x1b[15~", KEY_F(5)},  {"\x1b[[E", KEY_F(5)},   {"\x1bOT", KEY_F(5)},    {"\x1b[Q", KEY_F(5)},
    {"\x1bOP", KEY_F(1)},    {"\x1bOQ", KEY_F(2)},    {"\x1bOR", KEY_F(3)},    {"\x1bOS", KEY_F(4)},
    {"\x1b[11~", KEY_F(1)},  {"\x1b[12~", KEY_F(2)},  {"\x1b[13~", KEY_F(3)},  {"\x1b[14~", KEY_F(4)},
    {"\x1b[[A", KEY_F(1)},   {"\x1b[[B", KEY_F(2)},   {"\x1b[[C", KEY_F(3)},   {"\x1b[[D", KEY_F(4)},
    {"\x1b[17~", KEY_F(6)},  {"\x1b[18~", KEY_F(7)},  {"\x1b[19~", KEY_F(8)},  {"\x1b[20~", KEY_F(9)},
    {"\x1b[21~", KEY_F(10)}, {"\x1b[23~", KEY_F(11)}, {"\x1b[24~", KEY_F(12)},
};

}  // namespace

void KeyboardAddFallbacks() {
    for (const KeyFallback& key : kKeyFallbacks) {
        // Only sequences the terminal type leaves free: its own keys win.
        if (key_defined(key.sequence) == 0) define_key(key.sequence, key.curses);
    }
}
