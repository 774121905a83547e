// The queue of keys not yet read, shared by the keyboard and the attached
// consoles.
#include "platform/posix/screen/key_queue.h"

#include "platform/posix/screen/screen_state.h"

KeyQueueRecord KeyQueue;

void KeyPush(uint8_t byte) {
    KeyQueue.bytes[(KeyQueue.head + KeyQueue.count) % kKeyQueueBytes] = byte;
    ++KeyQueue.count;
}

uint8_t KeyPop() {
    uint8_t byte = KeyQueue.bytes[KeyQueue.head];
    KeyQueue.head = (KeyQueue.head + 1) % kKeyQueueBytes;
    --KeyQueue.count;
    return byte;
}

void KeyboardQueueKeys(const std::string& keys) {
    // Keys the terminal gave before it went away are dropped at the next
    // look (they may be the caller's); the ones queued now must not go
    // with them.
    if (KeyQueue.fromTerminal && !RenderActive()) {
        KeyQueue.count = 0;
        KeyQueue.fromTerminal = false;
    }
    for (size_t i = 0; i < keys.size(); ++i) {
        bool extended = keys[i] == '\0' && i + 1 < keys.size();
        if (KeyQueue.count > kKeyQueueBytes - (extended ? 2 : 1)) return;
        KeyPush(static_cast<uint8_t>(keys[i]));
        if (extended) KeyPush(static_cast<uint8_t>(keys[++i]));
    }
}
