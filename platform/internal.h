// Pieces shared by the POSIX and the scripted platform; not part of the
// interface door programs see.
#pragma once

#include <string>

struct SerialSettings {
    int port = 0;    // 1-4
    long speed = 0;  // bits per second
    int irq = 0;     // interrupt line, 0 when not given (accepted and unused)
};

// Checks an open text "COMn:speed" + kSerialLineSettings with an optional ",IRn".
bool SerialParseOpenText(const std::string& text, SerialSettings& settings);

// Sounds the bell for a byte 7 written to the console.
void PlatformBell();

// A message as the operator may see it: bytes below 32 and byte 127 written
// as \xNN, so a name or open text taken from a file that holds terminal
// controls can never act on the operator's screen or standard error.
std::string PlatformVisibleText(const std::string& message);
