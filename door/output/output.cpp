// Text for the caller and the operator: the caller's copy goes out unchanged
// over the serial line, the operator's copy through the local interpreter.
// The ends the clock forces are here too: they print through this road, and
// the road's wait for a caller who stopped reading may force the time-up end.
#include "door/output/output.h"

#include <algorithm>
#include <string>

#include "door/end/end.h"
#include "door/end/errorlog.h"
#include "door/output/ansi_local.h"
#include "door/output/status.h"
#include "door/session/session.h"
#include "platform/platform.h"

namespace {

// Long enough for the caller to read why the door let go of them.
constexpr int32_t kForcedEndDelaySecs = 2;

bool OutputRemoteOn() { return DoorSession.ComPort != 0 && DoorSession.RemoteActive; }

// The carrier is tested once, before anything of the text goes out: a caller
// who has hung up gets nothing, and the session ends.
void OutputCheckCarrier() {
    if (SerialCarrier(DoorSession.ComPort) == 0) CarrierLost();
}

// Hands bytes to the caller. A reader who stops reading holds the door here
// for as long as the line stays up, but not past the caller's time: the wait
// wakes when the minutes left can next change, to look at the time left, and
// for a key, so that F5 ends the session as it does at a prompt. When the
// time runs out that way, what the line has not taken is dropped, so that
// the time-up text goes out next and reaches the caller if the line takes
// it in the pause before the end; from then on the caller gets only what
// the line takes at once, so the end is never held up by a reader who has
// stopped.
void OutputSend(const std::string& bytes) {
    if (DoorSession.ReaderStopped) {
        SerialWriteWithin(bytes, 0);
        return;
    }
    size_t done = SerialWriteWithin(bytes, 0);
    while (done < bytes.size()) {
        WatchKick();
        if (CheckTimeLeft()) {
            DoorSession.ReaderStopped = true;
            SerialDiscardOutput();
            TimeExpired();
        }
        done += SerialWriteWithin(bytes.substr(done), MsToNextTimeLeftCheck());
    }
}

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

// Byte by byte, each shown locally before it goes to the caller, so the
// operator's screen follows the line at the pace the modem takes the bytes.
// The bytes the line takes into its block at once are shown and then handed
// to it together, which changes nothing either side sees; a byte that finds
// the block full, or a modem's line, goes on its own.
void PrintText(int16_t lineEnd, std::string text) {
    if (lineEnd != 0) text += DoorSession.CrLf;
    if (!OutputRemoteOn()) {
        for (char ch : text) LocalPutChar(ch);
        return;
    }
    OutputCheckCarrier();
    size_t at = 0;
    while (at < text.size()) {
        size_t run = std::max<size_t>(std::min(SerialRoom(), text.size() - at), 1);
        for (size_t i = at; i < at + run; ++i) LocalPutChar(text[i]);
        OutputSend(text.substr(at, run));
        at += run;
    }
}

void PrintPrompt(const std::string& prompt) {
    if (OutputRemoteOn()) SerialKeepTogether(prompt);
    PrintText(0, prompt);
}

void SendToCaller(int16_t lineEnd, std::string text) {
    if (lineEnd != 0) text += DoorSession.CrLf;
    if (!OutputRemoteOn()) return;
    OutputCheckCarrier();
    if (!text.empty()) OutputSend(text);
}

// A form feed clears the caller's screen and the operator's text window alike.
void ClearScreen() {
    PrintText(0, std::string(1, 12));
    DrawStatusLine();
}

int16_t SerialCarrier(int16_t port) { return (SerialModemStatus(port) & kModemCarrier) ? -1 : 0; }

// Throws away what was typed ahead; not activity, so the inactivity clock is
// left alone.
void DiscardInput() {
    DoorSession.HeldKeys.clear();
    while (KeyWaiting()) {
        if (ReadKey().empty()) break;  // a keyboard that says a key waits but gives none
    }
    if (DoorSession.RemoteActive) {
        int waiting = SerialWaiting();
        if (waiting > 0) SerialRead(waiting);
    }
}

void WatchKick() {
    if (TakeOperatorKeys()) {
        // Whatever the caller has not taken yet is not waited for.
        SerialDiscardOutput();
        DoorEnd(0);
    }
}

void TimeExpired() { EndForced(DoorSession.TimeUpMessage, "time expired"); }

void IdleExpired() { EndForced(DoorSession.IdleMessage, "keyboard input timeout exceeded"); }
