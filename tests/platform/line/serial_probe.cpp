// A small door on the real platform for the tests that need a process of
// its own: error stops, signals, and a caller on standard input and output.
//   serial_probe open TEXT      open the line with TEXT, then end normally
//   serial_probe echo           send "ready", then echo the caller's bytes
//                               until the carrier goes
//   serial_probe flood          send until the carrier goes
//   serial_probe replace FILE   start rewriting FILE, then wait for ever
//   serial_probe read FILE      read FILE's first line
//   serial_probe wait           wait for ever (local session)
// Progress goes to standard error, one line per step.
#include <cstdio>
#include <string>

#include "platform/platform.h"

namespace {

void Say(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

[[noreturn]] void WaitForEver() {
    for (;;) PlatformWait(1000);
}

}  // namespace

int main(int argc, char** argv) {
    PlatformStart(argc, argv);
    std::string command = argc > 1 ? argv[1] : "";
    std::string arg = argc > 2 ? argv[2] : "";

    if (command == "open") {
        SerialOpen(kRemoteChannel, arg);
        Say("opened");
        ExitProgram(0);
    }
    if (command == "echo") {
        SerialOpen(kRemoteChannel, "COM1:38400,N,8,1,DT");
        SerialWrite("ready\r\n");
        for (;;) {
            if ((SerialModemStatus(1) & 0x80) == 0) {
                Say("no carrier");
                ExitProgram(0);
            }
            int waiting = SerialWaiting();
            if (waiting > 0) SerialWrite(SerialRead(waiting));
            PlatformWait(1000);
        }
    }
    if (command == "flood") {
        SerialOpen(kRemoteChannel, "COM1:38400,N,8,1,DT");
        Say("flooding");
        while (SerialModemStatus(1) & 0x80) SerialWrite(std::string(4096, 'x'));
        Say("no carrier");
        ExitProgram(0);
    }
    if (command == "replace") {
        FileOpen(1, arg, FileMode::Write);
        FileWrite(1, "new", true);
        Say("writing");
        WaitForEver();
    }
    if (command == "read") {
        FileOpen(1, arg, FileMode::Read);
        Say(FileReadLine(1));
        ExitProgram(0);
    }
    if (command == "wait") {
        Say("waiting");
        WaitForEver();
    }
    Say("unknown command");
    return 2;
}
