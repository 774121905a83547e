// Draws known content on the operator's screen and reports the keys typed on
// it, for the renderer's end-to-end test. Usage: render_probe [hidden|scroll].
// Reports on standard error: "ready drawing" or "ready headless" once the
// screen is up, then "key" and the hex bytes of each key; "b" rings the bell,
// "q" ends it.
#include <cstdio>
#include <string>

#include "platform/platform.h"
#include "platform/posix/screen/render.h"
#include "platform/screen/console_model.h"

namespace {

std::string Bytes(std::initializer_list<int> bytes) {
    std::string text;
    for (int b : bytes) text += static_cast<char>(b);
    return text;
}

void DrawBase() {
    ConsoleLocate(1, 1);
    ConsoleWrite("Box:" + Bytes({0xC9, 0xCD, 0xCD, 0xBB}) + " " +
                 Bytes({0xB0, 0xB1, 0xB2, 0xDB, 0xDC, 0xDF}) + " " +
                 Bytes({0x82, 0x81, 0xE1, 0xE3, 0xFB, 0x9C}));

    // The 16 foregrounds, one letter each, on four backgrounds.
    const int backgrounds[] = {0, 1, 4, 7};
    for (int i = 0; i < 4; ++i) {
        ConsoleLocate(3 + i, 1);
        for (int fg = 0; fg < 16; ++fg) {
            ConsoleSetColor(fg, backgrounds[i]);
            ConsoleWrite(std::string(1, static_cast<char>('A' + fg)));
        }
    }

    ConsoleLocate(8, 1);
    ConsoleSetColor(16 + 14, 1);
    ConsoleWrite("Blink");
    ConsoleSetColor(14);
    ConsoleWrite("Still");
    ConsoleSetColor(7, 0);

    // Bytes 1-31 and 127, then 0 and 255, straight into the cells: many of
    // them are commands to ConsoleWrite, but any byte can be on the screen.
    int col = 0;
    for (int b = 1; b <= 31; ++b) ConsoleModel.cells[9][col++] = ConsoleCell{static_cast<uint8_t>(b), 0x07};
    for (int b : {127, 0, 255}) ConsoleModel.cells[9][col++] = ConsoleCell{static_cast<uint8_t>(b), 0x07};
    ConsoleMarkAllDirty();

    // Status rows written the way the status line writes them: the whole
    // screen as the window, the last cell of row 25 included.
    ConsoleSetWindow(25);
    ConsoleSetColor(0, 7);
    ConsoleLocate(24, 1);
    ConsoleWrite(std::string(79, '-') + "Y");
    ConsoleLocate(25, 1);
    ConsoleWrite(std::string(79, '=') + "Z");
    ConsoleSetWindow(23);
    ConsoleSetColor(7, 0);
}

// Sixty numbered lines through the 23-row window, a frame after each, so the
// terminal follows the scrolling step by step.
void DrawScrolling() {
    ConsoleLocate(23, 1);
    for (int line = 1; line <= 60; ++line) {
        ConsoleNewLine();
        ConsoleWrite("line " + std::to_string(line));
        RenderRefresh();
    }
    ConsoleNewLine();
}

void ReportKey(const std::string& key) {
    std::fprintf(stderr, "key");
    for (unsigned char c : key) std::fprintf(stderr, " %02x", c);
    std::fprintf(stderr, "\n");
    std::fflush(stderr);
}

}  // namespace

int main(int argc, char** argv) {
    PlatformStart(argc, argv);
    std::string mode = argc > 1 ? argv[1] : "";
    DrawBase();
    if (mode == "scroll") DrawScrolling();
    ConsoleLocate(12, 33);
    if (mode == "hidden") ConsoleShowCursor(false);
    RenderRefresh();
    std::fprintf(stderr, "ready %s\n", RenderActive() ? "drawing" : "headless");
    std::fflush(stderr);
    if (!RenderActive()) ExitProgram(0);

    // Long waits: a key must end them, however it arrived.
    for (;;) {
        while (!KeyWaiting()) PlatformWait(60000);
        std::string key = ReadKey();
        ReportKey(key);
        if (key == "b") ConsoleWrite("\a");
        if (key == "q") ExitProgram(0);
    }
}
