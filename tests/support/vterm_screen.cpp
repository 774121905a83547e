// A libvterm screen behind the VtScreen interface, so that end-to-end tests
// read back exactly what a terminal would show.
#include "tests/support/vterm_screen.h"

#include <vterm.h>

#include <stdexcept>

// Owned by VtScreen and also handed to libvterm as the callback's user pointer, so it must stay at
// one address while vt lives. The screen belongs to vt and is released with it.
struct VtScreenState {
    VTerm* vt = nullptr;
    VTermScreen* screen = nullptr;
    int rows = 0;
    int cols = 0;
    bool cursorVisible = true;
};

namespace {

// Runs inside vterm calls such as those in Feed; returning 1 tells libvterm the property was
// accepted.
int VtSetTermProp(VTermProp prop, VTermValue* value, void* user) {
    auto* state = static_cast<VtScreenState*>(user);
    if (prop == VTERM_PROP_CURSORVISIBLE) state->cursorVisible = value->boolean != 0;
    return 1;
}

// Only the terminal properties are wanted. Cleared first, so that members
// newer libvterm releases add (sb_clear) stay empty too.
VTermScreenCallbacks MakeVtCallbacks() {
    VTermScreenCallbacks callbacks{};
    callbacks.settermprop = VtSetTermProp;
    return callbacks;
}
const VTermScreenCallbacks kVtCallbacks = MakeVtCallbacks();

// The palette index a colour stands for; RGB colours are matched against the
// emulator's first 16 palette entries, -1 when none matches.
int VtColorIndex(const VtScreenState& state, const VTermColor& color, int defaultIndex) {
    // Tested first because a default colour also carries an indexed or RGB value, which would
    // otherwise be returned instead of defaultIndex.
    if (VTERM_COLOR_IS_DEFAULT_FG(&color) || VTERM_COLOR_IS_DEFAULT_BG(&color)) return defaultIndex;
    if (VTERM_COLOR_IS_INDEXED(&color)) return color.indexed.idx;
    VTermState* vtState = vterm_obtain_state(state.vt);
    // The lowest index wins if two palette entries share the same RGB value.
    for (int i = 0; i < 16; ++i) {
        VTermColor entry;
        vterm_state_get_palette_color(vtState, i, &entry);
        if (entry.rgb.red == color.rgb.red && entry.rgb.green == color.rgb.green &&
            entry.rgb.blue == color.rgb.blue)
            return i;
    }
    return -1;
}

void VtAppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        // U+2588, for example, becomes E2 96 88: the top 4 bits, then two groups of 6.
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

}  // namespace

VtScreen::VtScreen(int rows, int cols) : state(new VtScreenState) {
    state->rows = rows;
    state->cols = cols;
    state->vt = vterm_new(rows, cols);
    if (!state->vt) {
        // The destructor does not run when a constructor throws, so the state is freed here.
        delete state;
        throw std::runtime_error("vterm_new failed");
    }
    vterm_set_utf8(state->vt, 1);
    state->screen = vterm_obtain_screen(state->vt);
    // Set before the reset below, so that the cursor visibility it announces reaches the state
    // too.
    vterm_screen_set_callbacks(state->screen, &kVtCallbacks, state);
    vterm_screen_enable_altscreen(state->screen, 1);
    vterm_screen_reset(state->screen, 1);
}

VtScreen::~VtScreen() {
    vterm_free(state->vt);
    delete state;
}

void VtScreen::Feed(const std::string& bytes) {
    // The parser keeps its place between calls, so an escape sequence may be split across two
    // Feeds.
    vterm_input_write(state->vt, bytes.data(), bytes.size());
    // Answers to queries (cursor position, device attributes) have nowhere to
    // go; drop them so the emulator's output buffer never fills.
    char discard[256];
    while (vterm_output_read(state->vt, discard, sizeof discard) > 0) {
    }
}

VtCell VtScreen::Cell(int row, int col) const {
    VtCell result;
    // Outside the screen chars stays empty, unlike a blank cell, which holds a space.
    if (row < 1 || row > state->rows || col < 1 || col > state->cols) return result;
    VTermScreenCell cell;
    VTermPos pos{row - 1, col - 1};
    if (!vterm_screen_get_cell(state->screen, pos, &cell)) return result;
    for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i] != 0; ++i) {
        if (cell.chars[i] == static_cast<uint32_t>(-1)) break;  // right half of a wide glyph
        result.chars += static_cast<char32_t>(cell.chars[i]);
    }
    // Covers both blank cells and the right half of a wide glyph, so RowText still gets something
    // for each column.
    if (result.chars.empty()) result.chars.push_back(U' ');
    result.fg = VtColorIndex(*state, cell.fg, 7);
    result.bg = VtColorIndex(*state, cell.bg, 0);
    result.bold = cell.attrs.bold != 0;
    result.blink = cell.attrs.blink != 0;
    // A terminal shows bold dark colours in their bright form.
    if (result.bold && result.fg >= 0 && result.fg < 8) result.fg += 8;
    // Swapped after brightening: bold 1 on 4 in reverse gives fg 4 and bg 9, so bg can exceed 7.
    if (cell.attrs.reverse) std::swap(result.fg, result.bg);
    return result;
}

std::string VtScreen::RowText(int row) const {
    std::string text;
    for (int col = 1; col <= state->cols; ++col) {
        // A row outside the screen yields an empty string, since its cells have no chars.
        for (char32_t c : Cell(row, col).chars) VtAppendUtf8(text, c);
    }
    return text;
}

int VtScreen::CursorRow() const {
    VTermPos pos;
    vterm_state_get_cursorpos(vterm_obtain_state(state->vt), &pos);
    // libvterm counts from 0, Cell from 1.
    return pos.row + 1;
}

int VtScreen::CursorCol() const {
    VTermPos pos;
    vterm_state_get_cursorpos(vterm_obtain_state(state->vt), &pos);
    return pos.col + 1;
}

bool VtScreen::CursorVisible() const { return state->cursorVisible; }
