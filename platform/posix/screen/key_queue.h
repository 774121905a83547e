// The keys the door has not read yet: typed on the operator's keyboard, or
// on an attached console's as if typed there. Internal to the POSIX
// platform.
#pragma once

#include <cstdint>
#include <string>

constexpr int kKeyQueueBytes = 4096;

// Keys read from the terminal and not yet taken by ReadKey; an extended key
// is its two bytes side by side.
struct KeyQueueRecord {
    uint8_t bytes[kKeyQueueBytes];
    int head = 0;
    int count = 0;
    bool fromTerminal = false;  // holds keys read from the terminal
};

extern KeyQueueRecord KeyQueue;

void KeyPush(uint8_t byte);
uint8_t KeyPop();
// Keys the operator typed on an attached console, queued as if typed here;
// what does not fit the queue is dropped, an extended key never in half.
void KeyboardQueueKeys(const std::string& keys);
