// The console's cells and draw state as the door powered them on, and what
// reading them tells: the renderer, the attached console and the door look
// here, the editing verbs (console.cpp) change them.
#include "platform/screen/console_model.h"

namespace {

constexpr ConsoleModelRecord ConsolePowerOn() {
    ConsoleModelRecord model{};
    for (auto& row : model.cells) {
        for (ConsoleCell& cell : row) cell = ConsoleCell{kConsoleBlank, kConsolePowerOnAttr};
    }
    model.draw = ConsoleDrawState{};
    for (bool& dirty : model.rowDirty) dirty = true;
    model.changed = true;
    return model;
}

}  // namespace

constinit ConsoleModelRecord ConsoleModel = ConsolePowerOn();

void ConsoleMarkDrawn() {
    for (bool& dirty : ConsoleModel.rowDirty) dirty = false;
    ConsoleModel.changed = false;
}

void ConsoleMarkAllDirty() {
    for (bool& dirty : ConsoleModel.rowDirty) dirty = true;
    ConsoleModel.changed = true;
}

void ConsoleReset() { ConsoleModel = ConsolePowerOn(); }

uint8_t ConsoleAttribute() { return ConsoleModel.draw.attr; }

int ConsoleCursorRow() { return ConsoleModel.draw.row; }
int ConsoleCursorColumn() { return ConsoleModel.draw.col; }

uint8_t ConsoleCharAt(int row, int col) {
    if (row < 1 || row > kConsoleRows || col < 1 || col > kConsoleCols) return kConsoleBlank;
    return ConsoleModel.cells[row - 1][col - 1].ch;
}

uint8_t ConsoleAttrAt(int row, int col) {
    if (row < 1 || row > kConsoleRows || col < 1 || col > kConsoleCols) return kConsolePowerOnAttr;
    return ConsoleModel.cells[row - 1][col - 1].attr;
}

ConsoleBounds ConsoleWindow() { return ConsoleModel.draw.window; }

bool ConsoleCursorVisible() { return ConsoleModel.draw.cursorVisible; }

bool ConsoleWrapPending() { return ConsoleModel.draw.wrapPending; }
