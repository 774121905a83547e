// A door session on the scripted platform, set up as a start-up from a drop
// file would leave it, and the end of a run caught as the exit code.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "door/session/session.h"
#include "platform/fake/fake_platform.h"
#include "platform/platform.h"

// Runs a call that should end the program; -1 when it returned instead.
template <typename Call>
int ExitCodeOf(Call&& call) {
    try {
        call();
    } catch (const FakeExit& end) {
        return end.code;
    }
    return -1;
}

// The caller's line open on COM<port> at 38400 bits per second.
inline void OpenRemoteLine(int16_t port) {
    DoorSession.ComPort = port;
    SerialOpen(kRemoteChannel, "COM" + std::to_string(port) + ":38400,N,8,1,DT");
    DoorSession.RemoteActive = true;
}

// A fresh session for "Jane Caller" on COM<port>; everything else is as the
// record starts out.
inline void StartRemoteSession(int16_t port) {
    DoorSession = DoorSessionRecord{};
    DoorSession.UserName = "Jane Caller";
    OpenRemoteLine(port);
}

// Key texts that arrive from the caller one second apart, each its own poll;
// returns the time the last one arrives (now when there are none).
inline int64_t CallerTypes(const std::vector<std::string>& keys) {
    int64_t at = FakeNowMs();
    for (const std::string& key : keys) FakeSerialIn(key, at += 1000);
    return at;
}

// The session started, and the last key came, at secs (seconds since
// midnight), with minutes left to the caller.
inline void StartSessionClock(int32_t secs, int16_t minutes) {
    DoorSession.StartSecs = DoorSession.LastKeySecs = secs;
    DoorSession.MinutesLeft = minutes;
    DoorSession.TimeLimitSecs = SessionTimeLimitSecs(minutes);
}
