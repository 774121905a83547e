// What the door asks of the caller's charset, shared by both platforms: its
// choice by name, and the start-up probe that tells a UTF-8 terminal from a
// PC one.
#include <algorithm>
#include <string>

#include "platform/internal.h"
#include "platform/line/charset.h"
#include "platform/platform.h"

namespace {

// How long the probe waits for the terminal's two cursor reports.
constexpr int32_t kSerialProbeMs = 1000;
// The caller's keys the probe holds for the door at most, as many as the
// telnet layer holds: beyond, the line is left unread and holds the caller
// back.
constexpr size_t kSerialKeysMost = 4096;

}  // namespace

bool SerialSetCharset(const std::string& name) {
    Charset charset;
    if (!CharsetFromName(name, charset)) return false;
    SerialCharsetChoose(charset);
    if (SerialIsOpen() && charset != Charset::Auto) SerialCharsetApply(charset);
    return true;
}

// Runs before the door's first output, while the line still passes bytes as
// they are. The reports never reach the door; what the caller typed
// meanwhile does, decoded as the verdict says. A caller who types more than
// the door holds for it ends the probe: the line then holds the rest back.
void SerialProbeCharset(int16_t port) {
    if (!SerialIsOpen() || SerialCharset.setting != Charset::Auto) return;
    SerialCharsetApply(Charset::Cp437);
    // In one write, so that it reaches the terminal whole and at once.
    SerialKeepTogether(kCharsetProbe);
    SerialWrite(kCharsetProbe);
    CharsetProbe probe;
    const int64_t deadline = PlatformClockMs() + kSerialProbeMs;
    for (;;) {
        const size_t held = probe.keys.size() + probe.pending.size();
        const size_t room = held < kSerialKeysMost ? kSerialKeysMost - held : 0;
        int waiting = room > 0 ? SerialWaiting() : 0;
        if (waiting > 0)
            CharsetProbeTake(probe, SerialRead(static_cast<int>(std::min<size_t>(waiting, room))));
        if (probe.reports >= 2 || room == 0 || (SerialModemStatus(port) & kModemCarrier) == 0) break;
        int64_t left = deadline - PlatformClockMs();
        if (left <= 0) break;
        // The operator's keys are the door's, and wait for it meanwhile.
        SerialAwaitCaller(static_cast<int32_t>(left));
    }
    CharsetProbeFinish(probe);
    SerialWrite(kCharsetProbeErase);
    SerialCharsetApply(CharsetProbeVerdict(probe));
    SerialCharsetIn(probe.keys);
}
