// The normal end of a door run.
#include "door/end/end.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "door/end/errorlog.h"
#include "door/session/session.h"
#include "platform/platform.h"

namespace {

// The longest single wait for the caller to take the door's last output; the
// end looks at the time left between them.
constexpr int64_t kEndLongestWaitMs = 60000;

bool EndRemoteOn() { return DoorSession.ComPort != 0 && DoorSession.RemoteActive; }

// Milliseconds until the caller's time is up: the whole minutes left reach 0
// with 59 seconds of the last minute still to go.
int64_t EndMsOfTimeLeft() {
    return std::max<int64_t>(SessionSecsToTimeUp(DoorSession, SessionClockSecs()), 0) * 1000;
}

// Everything the door printed reaches a caller who is still there, however
// slowly the caller reads. Only the line hanging up (a carrier loss), the
// caller's time running out and F5 cut the wait short; after the first two
// the close gives the line its short moment, after F5 nothing more is sent.
void EndDeliverOutput() {
    if (!EndRemoteOn()) return;
    for (;;) {
        int64_t left = EndMsOfTimeLeft();
        if (SerialDrain(static_cast<int32_t>(std::min(left, kEndLongestWaitMs)))) return;
        if ((SerialModemStatus(DoorSession.ComPort) & kModemCarrier) == 0) CarrierLost();
        if (left <= 0) return;
        if (TakeOperatorKeys()) {
            SerialDiscardOutput();
            return;
        }
    }
}

}  // namespace

bool TakeOperatorKeys() {
    bool kicked = false;
    while (KeyWaiting()) {
        std::string key = ReadKey();
        if (key.empty()) break;  // a keyboard that says a key waits but gives none
        if (key == kKickKey) kicked = true;
        DoorSession.HeldKeys += key;
    }
    return kicked;
}

// The caller's line is closed with DTR kept up, so the BBS gets the caller
// back; the screen is left as it is.
void DoorEnd(int exitCode) {
    EndDeliverOutput();
    FileCloseAll();
    ExitProgram(exitCode);
}
