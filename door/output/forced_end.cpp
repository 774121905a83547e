// The ends the time and inactivity limits force.
#include "door/output/forced_end.h"

#include <cstdint>
#include <string>

#include "door/end/end.h"
#include "door/end/errorlog.h"
#include "door/output/output.h"
#include "door/session/session.h"
#include "platform/platform.h"

namespace {

// Long enough for the caller to read why the door let go of them.
constexpr int32_t kForcedEndDelaySecs = 2;

// The message goes through PrintText, which tests the carrier first: on a line
// that has already dropped this becomes a carrier-loss end and only "no
// carrier" is logged. A hang-up signal in the pause ends it at once, and the
// end finds the carrier gone.
[[noreturn]] void EndForced(const std::string& message, const std::string& reason) {
    PrintText(0, message);
    LogError(reason);
    DelaySeconds(kForcedEndDelaySecs);
    DoorEnd(0);
}

}  // namespace

void TimeExpired() { EndForced(DoorSession.TimeUpMessage, "time expired"); }

void IdleExpired() { EndForced(DoorSession.IdleMessage, "keyboard input timeout exceeded"); }
