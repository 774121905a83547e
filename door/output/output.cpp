// Text for the caller and the operator: the caller's copy goes out unchanged
// over the serial line, the operator's copy through the local interpreter.
#include "door/output/output.h"

#include "door/end/end.h"
#include "door/end/errorlog.h"
#include "door/output/ansi_local.h"
#include "door/output/forced_end.h"
#include "door/output/status.h"
#include "door/session/session.h"
#include "platform/platform.h"

namespace {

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

}  // namespace

// Byte by byte, each shown locally before it goes to the caller, so the
// operator's screen follows the line at the pace the modem takes the bytes.
void PrintText(int16_t lineEnd, std::string text) {
    if (lineEnd != 0) text += DoorSession.CrLf;
    if (!OutputRemoteOn()) {
        for (char ch : text) LocalPutChar(ch);
        return;
    }
    OutputCheckCarrier();
    for (char ch : text) {
        LocalPutChar(ch);
        OutputSend(std::string(1, ch));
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

void PrintLocal(int16_t lineEnd, std::string text) {
    if (lineEnd != 0) text += DoorSession.CrLf;
    for (char ch : text) LocalPutChar(ch);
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
