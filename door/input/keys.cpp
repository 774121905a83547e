// Key input: the one place where the door reads what the caller and the
// operator type. Every poll also watches the F5 kick, the caller's carrier and
// the time and inactivity limits, so a door waiting at a prompt keeps them all
// in force.
#include "door/input/keys.h"

#include <cstdint>

#include "door/end/end.h"
#include "door/end/errorlog.h"
#include "door/output/output.h"
#include "door/output/status.h"
#include "door/session/session.h"
#include "platform/platform.h"

namespace {

// Every key waiting on the operator's keyboard, in the order typed. A poll
// that finds F5 among them ends the session: the operator kicked the caller.
std::string KeysReadLocal() {
    bool kicked = TakeOperatorKeys();
    std::string local;
    local.swap(DoorSession.HeldKeys);
    if (kicked) {
        // Whatever the caller has not taken yet is not waited for.
        SerialDiscardOutput();
        DoorEnd(0);
    }
    return local;
}

bool KeysLocalWaiting() { return !DoorSession.HeldKeys.empty() || KeyWaiting(); }

bool KeysRemoteOn() { return DoorSession.ComPort != 0 && DoorSession.RemoteActive; }

std::string KeysReadRemote() {
    int waiting = SerialWaiting();
    return waiting > 0 ? SerialRead(waiting) : std::string();
}

}  // namespace

std::string GetKeys() {
    // One activity stamp per poll, taken before anything is read.
    if (KeysLocalWaiting() || (KeysRemoteOn() && SerialWaiting() > 0))
        DoorSession.LastKeySecs = SessionClockSecs();

    std::string keys = KeysReadLocal();
    if (DoorSession.RemoteActive) {
        if (SerialCarrier(DoorSession.ComPort) == 0) CarrierLost();
        keys += KeysReadRemote();
    }
    CheckTime();
    return keys;
}

std::string GetRemoteKeys() {
    if (DoorSession.RemoteActive && SerialCarrier(DoorSession.ComPort) == 0) CarrierLost();
    std::string keys;
    if (KeysRemoteOn() && SerialWaiting() > 0) {
        DoorSession.LastKeySecs = SessionClockSecs();
        keys = KeysReadRemote();
    }
    CheckTime();
    return keys;
}

std::string GetLocalKeys() {
    if (KeysLocalWaiting()) DoorSession.LastKeySecs = SessionClockSecs();
    std::string keys = KeysReadLocal();
    CheckTime();
    return keys;
}

void CheckTime() {
    int32_t now = SessionClockSecs();
    if (CheckTimeLeftAt(now)) TimeExpired();
    if (SessionIdleUpAt(DoorSession, now)) IdleExpired();
}

std::string AwaitKeys() {
    for (;;) {
        std::string keys = GetKeys();
        if (!keys.empty()) return keys;
        // Rest until input arrives or the clock's second turns for the
        // moment the next time check can change something: polls in between
        // would all find what the last one found.
        int64_t secs = SessionSecsToNextCheck(DoorSession, SessionClockSecs());
        PlatformWait(SessionRestMs(secs, ClockMsToNextTick()));
    }
}
