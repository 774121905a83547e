// Key input: the one place where the door reads what the caller and the
// operator type. Every poll also watches the F5 kick, the caller's carrier and
// the time and inactivity limits, so a door waiting at a prompt keeps them all
// in force.
#include "door/input/keys.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "door/end/end.h"
#include "door/end/errorlog.h"
#include "door/input/status.h"
#include "door/output/output.h"
#include "door/session/session.h"
#include "platform/platform.h"

namespace {

// The operator's kick key as the keyboard reports it: 0 and the F5 scan code.
const std::string kKeysF5("\0\x3f", 2);

// Every key waiting on the operator's keyboard, in the order typed. A poll
// that finds F5 among them ends the session: the operator kicked the caller.
std::string KeysReadLocal() {
    std::string local;
    local.swap(DoorSession.HeldKeys);
    bool kicked = false;
    while (KeyWaiting()) {
        std::string key = ReadKey();
        if (key.empty()) break;  // the keyboard said a key waits but gave none
        if (key == kKeysF5) kicked = true;
        local += key;
    }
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

void WatchKick() {
    if (KeyWaiting()) DoorSession.HeldKeys = KeysReadLocal();
}

namespace {

bool KeysTimeLeft(int32_t now) {
    int64_t elapsed = SessionSecsBetween(DoorSession.StartSecs, now);
    int64_t remaining = static_cast<int64_t>(DoorSession.TimeLimitSecs) - elapsed;
    // Division truncates toward zero, so the last 59 seconds already read 0.
    int64_t minutes = remaining / kSecsPerMinute;
    if (DoorSession.MinutesLeft > minutes) {
        // The status line shows at most what fits the field; a limit far in
        // the past must not wrap round into a large positive count.
        DoorSession.MinutesLeft =
            static_cast<int16_t>(std::max<int64_t>(minutes, std::numeric_limits<int16_t>::min()));
        DrawStatusLine();
    }
    return DoorSession.MinutesLeft <= 0;
}

}  // namespace

bool CheckTimeLeft() { return KeysTimeLeft(SessionClockSecs()); }

void CheckTime() {
    int32_t now = SessionClockSecs();
    if (KeysTimeLeft(now)) TimeExpired();

    if (DoorSession.IdleLimitSecs != 0 && now != DoorSession.LastKeySecs) {
        int32_t idle = SessionSecsBetween(DoorSession.LastKeySecs, now);
        if (idle >= DoorSession.IdleLimitSecs) IdleExpired();
    }
}

namespace {

// A rest between polls is held to a minute, so a clock set back costs at most
// a minute's rest.
constexpr int32_t kKeysLongestRestSecs = 60;

// Seconds until the next minute of MinutesLeft (the minute that reaches 0 is
// the time-up): the minutes drop below MinutesLeft once fewer than
// MinutesLeft whole minutes remain, that is one second after
// TimeLimitSecs - elapsed reaches MinutesLeft minutes.
int64_t KeysSecsToNextMinute(int32_t now) {
    int64_t elapsed = SessionSecsBetween(DoorSession.StartSecs, now);
    return static_cast<int64_t>(DoorSession.TimeLimitSecs) -
           int64_t{DoorSession.MinutesLeft} * kSecsPerMinute + 1 - elapsed;
}

// Seconds of the door's clock until the next poll whose time check can come
// out differently from the last one: the next minute of MinutesLeft, or the
// inactivity limit. Polls in between would all find what the last one found.
int32_t KeysSecsToNextCheck() {
    int32_t now = SessionClockSecs();
    int64_t secs = KeysSecsToNextMinute(now);
    if (DoorSession.IdleLimitSecs != 0) {
        int32_t idle = now == DoorSession.LastKeySecs ? 0 : SessionSecsBetween(DoorSession.LastKeySecs, now);
        secs = std::min<int64_t>(secs, DoorSession.IdleLimitSecs - idle);
    }
    return static_cast<int32_t>(std::clamp<int64_t>(secs, 1, kKeysLongestRestSecs));
}

}  // namespace

int32_t MsToNextTimeLeftCheck() {
    int64_t secs = std::clamp<int64_t>(KeysSecsToNextMinute(SessionClockSecs()), 1, kKeysLongestRestSecs);
    return static_cast<int32_t>(secs - 1) * 1000 + ClockMsToNextTick();
}

std::string AwaitKeys() {
    for (;;) {
        std::string keys = GetKeys();
        if (!keys.empty()) return keys;
        // Rest until input arrives or the clock's second turns for the
        // moment the next time check can change something.
        PlatformWait((KeysSecsToNextCheck() - 1) * 1000 + ClockMsToNextTick());
    }
}
