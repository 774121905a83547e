// The time rules of a session: the minutes a caller is allowed, how many of
// them are left at a reading of the door's clock, and how long the caller
// has been idle. Each rule is a pure function of the record and the reading;
// what follows a verdict (the status line redrawn, the session ended) is the
// caller's.
#pragma once

#include <cstdint>

struct DoorSessionRecord;

// A rest between polls is held to a minute, so a clock set back costs at most
// a minute's rest.
constexpr int32_t kLongestRestSecs = 60;

// Seconds from `from` to `now`, adding a day when the clock passed midnight.
int32_t SessionSecsBetween(int32_t from, int32_t now);
// The time limit that goes with whole minutes left: the minutes plus the 59
// seconds of the minute under way.
int32_t SessionTimeLimitSecs(int16_t minutesLeft);
// Gives the caller the minutes a set-up file allows: one minute less than
// written (the minute under way is added back as its 59 seconds), at most
// kMaxMinutesLeft, rounded half to even and held within 16 bits. Sets
// MinutesLeft and TimeLimitSecs.
void SessionAllowMinutes(double minutes);

// What the time check finds at a reading of the clock.
struct SessionTimeVerdict {
    bool minuteGone;      // fewer whole minutes remain than MinutesLeft says
    int16_t minutesLeft;  // MinutesLeft from now on: lowered, never raised
    bool usedUp;          // the caller's time is up
};
// The whole minutes still allowed are the seconds of the time limit not yet
// used, divided by 60 and truncated toward zero, so the last 59 seconds
// already read 0. A reading below MinutesLeft lowers it (held at the 16-bit
// floor); a clock set back never raises it.
SessionTimeVerdict SessionTimeLeftAt(const DoorSessionRecord& session, int32_t now);
// Seconds from now until fewer than MinutesLeft whole minutes remain (the
// minute that reaches 0 is the time-up).
int64_t SessionSecsToNextMinuteLeft(const DoorSessionRecord& session, int32_t now);
// Seconds from now until the caller's time is up; 0 or less once it is.
int64_t SessionSecsToTimeUp(const DoorSessionRecord& session, int32_t now);

// Whether the inactivity limit is reached at now: IdleLimitSecs seconds or
// more since the last key. A limit of 0 is none, and a reading in the second
// of the last key tests nothing.
bool SessionIdleUpAt(const DoorSessionRecord& session, int32_t now);
// Seconds from now until the next reading at which a poll's time check can
// come out differently: the next minute of MinutesLeft or the inactivity
// limit, whichever comes first.
int64_t SessionSecsToNextCheck(const DoorSessionRecord& session, int32_t now);
// The rest before that reading, in milliseconds, given how far off the
// clock's next second is: at least until that second, at most
// kLongestRestSecs.
int32_t SessionRestMs(int64_t secsToCheck, int32_t msToNextTick);
