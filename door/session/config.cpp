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

constexpr int kConfigLibraryLines = 7;
constexpr double kConfigMinIrq = 1;            // the interrupt line must be above this...
constexpr double kConfigMaxIrq = 16;           // ...and below this
constexpr double kConfigMaxIdleMinutes = 547;  // exclusive
constexpr double kConfigMaxMinutes = 9999;
constexpr int32_t kConfigSecsPerMinute = 60;

constexpr std::array<int32_t, 14> kConfigSpeeds = {75,   110,  150,  300,   600,   1200,  1800,
                                                   2400, 4800, 9600, 19200, 38400, 57600, 115200};

// A speed line rounds to a 32-bit integer before it is checked; a value that
// does not fit (or is not a number at all) matches no speed and is refused.
bool ConfigSpeedAccepted(double value, int32_t& speed) {
    double rounded = NumberRoundEven(value);
    if (!(rounded >= std::numeric_limits<int32_t>::min() && rounded <= std::numeric_limits<int32_t>::max())) {
        return false;
    }
    speed = static_cast<int32_t>(rounded);
    return std::find(kConfigSpeeds.begin(), kConfigSpeeds.end(), speed) != kConfigSpeeds.end();
}

}  // namespace

void ReadConfig(const std::string& path) {
    FileOpen(kConfigChannel, path, FileMode::Read);
    std::array<std::string, kConfigLibraryLines + 1> line;  // numbered from 1
    for (int i = 1; i <= kConfigLibraryLines; ++i) {
        line[i] = FileReadLine(kConfigChannel);
    }

    DoorSession.DropFilePath = line[1];

    if (line[2] != "1" && line[2] != "2" && line[2] != "3") {
        DoorSession.LocalMode = true;
        return;
    }
    DoorSession.DropLayout = static_cast<int16_t>(line[2][0] - '0');

    DoorSession.NodeText = line[3].empty() ? "?" : NumberText(NumberValue(line[3]));

    double irq = NumberValue(line[4]);
    if (irq > kConfigMinIrq && irq < kConfigMaxIrq) {
        DoorSession.ComOptions = ",IR" + NumberText(irq);
    }

    int32_t speed = 0;
    if (!ConfigSpeedAccepted(NumberValue(line[5]), speed)) {
        DoorSession.LocalMode = true;
        return;
    }
    DoorSession.BaudText = NumberText(speed);

    // 546.125 minutes and more round to more seconds than the 16-bit limit
    // holds; such a limit is held at the largest one that fits rather than
    // wrapping round to a short or negative one.
    double idleMinutes = NumberValue(line[6]);
    if (idleMinutes > 0 && idleMinutes < kConfigMaxIdleMinutes) {
        double secs = NumberRoundEven(idleMinutes * kConfigSecsPerMinute);
        DoorSession.IdleLimitSecs =
            static_cast<int16_t>(std::min(secs, double(std::numeric_limits<int16_t>::max())));
    }

    // The caller is allowed one minute less than configured, plus the 59
    // seconds of the minute in progress. Above 0 and capped at 9999, the
    // minutes always fit their 16 bits.
    double minutes = NumberValue(line[7]);
    if (minutes > 0) {
        DoorSession.MinutesLeft =
            static_cast<int16_t>(NumberRoundEven(std::min(minutes - 1, kConfigMaxMinutes)));
        DoorSession.TimeLimitSecs =
            int32_t{DoorSession.MinutesLeft} * kConfigSecsPerMinute + (kConfigSecsPerMinute - 1);
    }
}
