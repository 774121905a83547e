// Arbitrary output through the local ANSI interpreter, as a bulletin or a
// caller-facing text may hold it. Whatever arrives, the cursor stays inside
// the text window, the status rows below it change only when the status line
// is drawn, and a sequence being collected stays small.
//
// Input: one control byte (bit 0: window 1-25 instead of the status line's
// 1-23; bits 1-4: the size of the pieces handed to PrintLocal), one byte
// naming the piece after which the status line is redrawn (bit 7 set), then
// the output bytes.
#include <array>

#include "fuzz_support.h"

namespace {

// Far more than any sequence the door sends; the interpreter caps what it
// collects well below this.
constexpr size_t kFuzzMaxPending = 1024;

using StatusRows = std::array<uint16_t, 2 * kConsoleCols>;

StatusRows SnapshotStatusRows() {
    StatusRows rows{};
    for (int row = 24; row <= 25; ++row)
        for (int col = 1; col <= kConsoleCols; ++col)
            rows[(row - 24) * kConsoleCols + col - 1] =
                static_cast<uint16_t>(ConsoleCharAt(row, col) << 8 | ConsoleAttrAt(row, col));
    return rows;
}

void CheckInterpreter(int bottom) {
    ConsoleBounds window = ConsoleWindow();
    FUZZ_CHECK(window.top == 1 && window.bottom == bottom && window.left == 1 && window.right == kConsoleCols,
               "the interpreter changed the text window");
    int row = ConsoleCursorRow(), col = ConsoleCursorColumn();
    FUZZ_CHECK(row >= window.top && row <= window.bottom, "cursor row outside the window");
    FUZZ_CHECK(col >= window.left && col <= window.right, "cursor column outside the window");
    FUZZ_CHECK(DoorSession.AnsiPending.size() <= kFuzzMaxPending, "pending sequence unbounded");
    FUZZ_CHECK(DoorSession.AnsiParseState >= 0 && DoorSession.AnsiParseState <= 3,
               "interpreter state out of range");
    FUZZ_CHECK((DoorSession.AnsiParseState == 0) == DoorSession.AnsiPending.empty(),
               "pending bytes and state disagree");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzBytes in{data, size};
    uint8_t control = in.Next();
    uint8_t redraw = in.Next();
    bool wholeScreen = control & 1;
    size_t piece = ((control >> 1) & 15) + 1;
    std::string output = in.Rest();

    FuzzFreshSession();
    DoorSession.DoorName = "Sample Door";
    DoorSession.TextFg = 7;
    DoorSession.StatusBg = 7;
    ApplyLocalDefaults();
    StartClock();
    int bottom = wholeScreen ? kConsoleRows : 23;
    if (wholeScreen)
        ConsoleSetWindow(kConsoleRows);
    else
        DrawStatusLine();
    StatusRows status = SnapshotStatusRows();

    size_t pieces = 0;
    for (size_t at = 0; at < output.size(); at += piece, ++pieces) {
        PrintLocal(0, output.substr(at, piece));
        CheckInterpreter(bottom);
        if (!wholeScreen) {
            bool redrawHere = (redraw & 0x80) && pieces == (redraw & 0x7F);
            if (redrawHere || at + piece >= output.size())
                FUZZ_CHECK(SnapshotStatusRows() == status, "output reached the status rows");
            if (redrawHere) {
                bool idle = DoorSession.AnsiParseState == 0;
                int row = ConsoleCursorRow(), col = ConsoleCursorColumn();
                uint8_t attr = ConsoleAttribute();
                DrawStatusLine();
                CheckInterpreter(bottom);
                if (idle) {
                    FUZZ_CHECK(ConsoleCursorRow() == row && ConsoleCursorColumn() == col,
                               "the status line moved the cursor");
                    FUZZ_CHECK(ConsoleAttribute() == attr, "the status line changed the colours");
                }
                status = SnapshotStatusRows();
            }
        }
    }
    return 0;
}
