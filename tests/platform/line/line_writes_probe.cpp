// A small door on the real platform that writes to its line in known
// pieces, for the tests that count the writes the caller gets:
//   line_writes_probe charset               the charset probe, as --charset auto
//                                           asks it at the start of a session
//   line_writes_probe prompt CHARSET TEXT PROMPT
//                                           TEXT, then PROMPT kept together, in a
//                                           block of the size the line has after a wait
// The line is DOOR_COM1's; the program ends once the line has taken it all.
#include <string>

#include "platform/platform.h"

int main(int argc, char** argv) {
    PlatformStart(argc, argv);
    std::string command = argc > 1 ? argv[1] : "";
    if (command == "charset") {
        SerialSetCharset("auto");
        SerialOpen(kRemoteChannel, "COM1:38400,N,8,1,DT");
        SerialProbeCharset(1);
    } else if (command == "prompt" && argc == 5) {
        if (!SerialSetCharset(argv[2])) return 2;
        SerialOpen(kRemoteChannel, "COM1:38400,N,8,1,DT");
        PlatformWait(0);  // the wait sends what the line holds and starts a new block
        SerialWrite(argv[3]);
        SerialKeepTogether(argv[4]);
        SerialWrite(argv[4]);
    } else {
        return 2;
    }
    PlatformWait(0);
    ExitProgram(0);
}
