// The door's configuration file: the library's seven lines at its top.
#include "door/session/config.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <string>

#include "door/session/session.h"
#include "platform/platform.h"

namespace {

constexpr double kConfigMaxIdleMinutes = 547;  // exclusive

// A speed line rounds to a 32-bit integer before it is checked; a value that
// does not fit (or is not a number at all) matches no speed and is refused.
bool ConfigSpeedAccepted(double value, int32_t& speed) {
    double rounded = NumberRoundEven(value);
    if (!(rounded >= std::numeric_limits<int32_t>::min() && rounded <= std::numeric_limits<int32_t>::max())) {
        return false;
    }
    speed = static_cast<int32_t>(rounded);
    return std::find(kSerialSpeeds.begin(), kSerialSpeeds.end(), speed) != kSerialSpeeds.end();
}

}  // namespace

void ReadConfig(const std::string& path) {
    FileOpen(kConfigChannel, path, FileMode::Read);
    std::array<std::string, kConfigLineCount + 1> line;  // numbered from 1
    for (int i = 1; i <= kConfigLineCount; ++i) {
        line[i] = FileReadLine(kConfigChannel);
    }

    DoorSession.DropFilePath = line[1];

    // 4 is a DOOR32.SYS.
    if (line[2] != "1" && line[2] != "2" && line[2] != "3" && line[2] != "4") {
        SessionGoLocal(SetupReason::BadLayout, "line 2 is not a drop-file layout 1, 2, 3 or 4");
        return;
    }
    DoorSession.DropLayout = static_cast<int16_t>(line[2][0] - '0');

    DoorSession.NodeText = line[3].empty() ? "?" : NumberText(NumberValue(line[3]));

    double irq = NumberValue(line[4]);
    // Any number between the lines either side of the usable ones is taken as
    // written, a fraction included.
    if (irq > kSerialLowestIrq - 1 && irq < kSerialHighestIrq + 1) {
        DoorSession.ComOptions = ",IR" + NumberText(irq);
    }

    int32_t speed = 0;
    if (!ConfigSpeedAccepted(NumberValue(line[5]), speed)) {
        SessionGoLocal(SetupReason::BadSpeed, "line 5 is not a speed the serial line takes");
        return;
    }
    DoorSession.BaudText = NumberText(speed);

    // 546.125 minutes and more round to more seconds than the 16-bit limit
    // holds; such a limit is held at the largest one that fits rather than
    // wrapping round to a short or negative one.
    double idleMinutes = NumberValue(line[6]);
    if (idleMinutes > 0 && idleMinutes < kConfigMaxIdleMinutes) {
        DoorSession.IdleLimitSecs = SessionRoundInt16(idleMinutes * kSecsPerMinute);
    }

    // The caller is allowed one minute less than configured.
    double minutes = NumberValue(line[7]);
    if (minutes > 0) SessionAllowMinutes(minutes);
}
