// The time rules of a session, apart from the clock that is read and from
// what the door does when a rule says the time is up.
#include "door/session/time_rules.h"

#include <algorithm>
#include <limits>

#include "door/session/session.h"

namespace {

// Seconds from now until fewer than `minutes` whole minutes remain: the
// seconds not yet used fall to minutes * 60 - 1.
int64_t SessionSecsToFewerMinutes(const DoorSessionRecord& session, int32_t now, int64_t minutes) {
    int64_t elapsed = SessionSecsBetween(session.StartSecs, now);
    return int64_t{session.TimeLimitSecs} - minutes * kSecsPerMinute + 1 - elapsed;
}

// The caller's time is up once no whole minute is left.
bool SessionMinutesUsedUp(int16_t minutesLeft) { return minutesLeft <= 0; }

}  // namespace

int32_t SessionSecsBetween(int32_t from, int32_t now) {
    return now >= from ? now - from : now - from + kSecsPerDay;
}

int32_t SessionTimeLimitSecs(int16_t minutesLeft) {
    return int32_t{minutesLeft} * kSecsPerMinute + (kSecsPerMinute - 1);
}

void SessionAllowMinutes(double minutes) {
    DoorSession.MinutesLeft = SessionRoundInt16(std::min(minutes - 1, double{kMaxMinutesLeft}));
    DoorSession.TimeLimitSecs = SessionTimeLimitSecs(DoorSession.MinutesLeft);
}

SessionTimeVerdict SessionTimeLeftAt(const DoorSessionRecord& session, int32_t now) {
    int64_t elapsed = SessionSecsBetween(session.StartSecs, now);
    int64_t minutes = (int64_t{session.TimeLimitSecs} - elapsed) / kSecsPerMinute;
    SessionTimeVerdict verdict{false, session.MinutesLeft, false};
    if (session.MinutesLeft > minutes) {
        // A limit far in the past must not wrap round into a large count.
        verdict.minuteGone = true;
        verdict.minutesLeft =
            static_cast<int16_t>(std::max<int64_t>(minutes, std::numeric_limits<int16_t>::min()));
    }
    verdict.usedUp = SessionMinutesUsedUp(verdict.minutesLeft);
    return verdict;
}

int64_t SessionSecsToNextMinuteLeft(const DoorSessionRecord& session, int32_t now) {
    return SessionSecsToFewerMinutes(session, now, session.MinutesLeft);
}

int64_t SessionSecsToTimeUp(const DoorSessionRecord& session, int32_t now) {
    if (SessionMinutesUsedUp(session.MinutesLeft)) return 0;
    return SessionSecsToFewerMinutes(session, now, 1);
}

bool SessionIdleUpAt(const DoorSessionRecord& session, int32_t now) {
    if (session.IdleLimitSecs == 0 || now == session.LastKeySecs) return false;
    return SessionSecsBetween(session.LastKeySecs, now) >= session.IdleLimitSecs;
}

int64_t SessionSecsToNextCheck(const DoorSessionRecord& session, int32_t now) {
    int64_t secs = SessionSecsToNextMinuteLeft(session, now);
    if (session.IdleLimitSecs != 0)
        secs = std::min<int64_t>(secs, session.IdleLimitSecs - SessionSecsBetween(session.LastKeySecs, now));
    return secs;
}

int32_t SessionRestMs(int64_t secsToCheck, int32_t msToNextTick) {
    int64_t secs = std::clamp<int64_t>(secsToCheck, 1, kLongestRestSecs);
    return static_cast<int32_t>(secs - 1) * 1000 + msToNextTick;
}
