// A door that writes its drop file back over and over, for the tests that
// interrupt a write-back: `writeback_probe PATH LAYOUT [COUNT]`. It reads the
// drop file, then alternates the kept line that carries the caller's name
// between its original text and "WRITTEN BACK", writing the file back each
// time; "ready" goes to standard error after the first write-back.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "door/door.h"

namespace {

// The line holding the caller's name in each layout.
std::string& ProbeNameLine(int layout) {
    if (layout == 2) return DoorSession.Drop2Lines[7];
    if (layout == 3) return DoorSession.Drop3Lines[3];
    return DoorSession.Drop1Lines[10];
}

}  // namespace

int main(int argc, char** argv) {
    PlatformStart(argc, argv);
    if (argc < 3) PlatformErrorStop("usage: writeback_probe PATH LAYOUT [COUNT]");
    DoorSession.DropFilePath = argv[1];
    DoorSession.DropLayout = static_cast<int16_t>(std::atoi(argv[2]));
    long count = argc > 3 ? std::atol(argv[3]) : 100000;
    ReadDropFile();
    const std::string original = ProbeNameLine(DoorSession.DropLayout);
    for (long i = 1; i <= count; ++i) {
        ProbeNameLine(DoorSession.DropLayout) = i % 2 ? "WRITTEN BACK" : original;
        WriteDropFile();
        if (i == 1) std::fputs("ready\n", stderr);
    }
    ExitProgram(0);
}
