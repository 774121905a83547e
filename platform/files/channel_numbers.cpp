// The channel numbers a door closes by: its files, and at 32767 the caller's
// line.
#include "platform/files/files.h"
#include "platform/platform.h"

void FileClose(int16_t channel) {
    if (channel == kRemoteChannel && SerialIsOpen()) {
        SerialClose();
        return;
    }
    FileCloseChannel(channel);
}

void FileCloseAll() {
    FileCloseChannels();
    if (SerialIsOpen()) SerialClose();
}
