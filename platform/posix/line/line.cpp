// The caller's line: one path for every kind of line, once it is open
// (open.cpp). On every line but a serial port the carrier is present until the other
// side hangs up, and a write waits for as long as the reader needs: only a
// modem's handshake has a time-out.
#include "platform/posix/line/line.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/internal.h"
#include "platform/platform.h"
#include "platform/posix/line/pace.h"
#include "platform/posix/program/program.h"

namespace {

// The door's bytes collect up to kLineBlockBytes before they go to the
// descriptor. The first block after a wait is small and each next one twice
// as large, so that the first bytes of an answer or a screen go out at once
// and the rest in large writes.
constexpr size_t kLineFirstBlockBytes = 256;
// Most bytes taken off the descriptor at once.
constexpr size_t kLineReadChunk = 4096;
// The caller's bytes held for the door at most; beyond, the descriptor is
// left unread (its own buffer and flow control hold the rest) until the
// door takes some.
constexpr size_t kLineKeysMax = 65536;
// At the end of a run that does not wait for the caller (a forced end, an
// error stop), how long a reader who takes nothing more holds it up: with
// the pause before a forced end, the time-up text's few seconds to go.
constexpr int64_t kLineEndGraceMs = 3000;
// How often that end looks whether the kernel's queue for the caller has
// gone down: a socket tells no one when its reader takes a part of it.
constexpr int64_t kLineEndLookMs = 250;
// Longest sleep before a modem's carrier is looked at: it shows on no descriptor.
constexpr int32_t kLineModemLookMs = 1000;
constexpr uint8_t kLineNoModemLines = kModemCarrier | 0x20 | 0x10;  // DCD, DSR, CTS

// What the platform's wait last saw of the line's input. It stands for the
// carrier test until the door next writes to the line or waits again, so
// that the answer to a key costs no second look.
struct LineWaitLook {
    bool fresh = false;
    bool readable = false;  // bytes, or the end of input
};
LineWaitLook LineLook;
// The door has dropped its output for the caller (F5, a time-up) and sent
// nothing since: the rest of a command or character the wire had begun is
// not waited for.
bool LineDiscarded = false;

bool LineOwes() { return !CallerLine.block.empty() || CallerLine.wireSent < CallerLine.wire.size(); }

// What the line holds and has not handed on: the block and the rest of the wire.
size_t LineHeld() { return CallerLine.block.size() + (CallerLine.wire.size() - CallerLine.wireSent); }

// Room for the door's bytes: a block's worth, less what the line still
// holds, so that the door runs at most a block ahead of what the descriptor
// has taken.
size_t LineRoom() {
    size_t held = LineHeld();
    return held < CallerLine.blockLimit ? CallerLine.blockLimit - held : 0;
}

bool LineHasRoom() { return LineRoom() > 0; }

// The line has gone: what it still held for the caller is dropped.
void LineGone() {
    LineMarkHungUp();
    CallerLine.block.clear();
    CallerLine.wire.clear();
    CallerLine.wireSent = 0;
}

// The block onto the wire, which is empty. The block holds the door's
// bytes through the codecs already: they took them as they came, so that a
// change of charset applies from the next byte on.
void LineBlockToWire() {
    // The buffers change places, so that neither is made anew for each block.
    CallerLine.wire.swap(CallerLine.block);
    CallerLine.block.clear();
    CallerLine.wireSent = 0;
}

// Hands the descriptor what the line holds, as far as it takes it now; true
// when it took bytes. A write that fails because the other side has gone
// marks the hang-up, which the door's next carrier test finds.
bool LineHandOn() {
    bool took = false;
    for (;;) {
        if (LineHungUp) {
            LineGone();
            return took;
        }
        if (CallerLine.wireSent == CallerLine.wire.size()) {
            CallerLine.wire.clear();
            CallerLine.wireSent = 0;
            if (CallerLine.block.empty()) {
                CallerLine.lastTakenMs = ClockMonotonicMs();
                LinePaceDrained();
                return took;
            }
            LineBlockToWire();
            CallerLine.blockLimit =
                std::min(CallerLine.blockLimit * 2, LinePaceLargestBlock(kLineBlockBytes));
            continue;
        }
        const char* data = CallerLine.wire.data() + CallerLine.wireSent;
        size_t size = LinePaceNextPiece(CallerLine.wire.size() - CallerLine.wireSent);
        if (size == 0) {
            LinePaceRefused();  // the kernel holds all the caller should be ahead by
            return took;
        }
        ssize_t n = LineWriteSome(data, size);
        if (n > 0) {
            CallerLine.wireSent += static_cast<size_t>(n);
            CallerLine.lastTakenMs = ClockMonotonicMs();
            LinePaceTook();
            took = true;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (LinePaceTrySmaller(size)) continue;
            LinePaceRefused();
            return took;
        }
        if (n == 0 || LineIsHangUpError(errno)) {
            LineGone();
            return took;
        }
        // The error stop closes the line: nothing is left to try again then.
        int error = errno;
        CallerLine.block.clear();
        CallerLine.wire.clear();
        CallerLine.wireSent = 0;
        PlatformErrorStop("cannot write to " + CallerLine.device + ": " + std::strerror(error));
    }
}

// The telnet codec's answers to the caller's requests go out after what the
// wire already holds.
void LineTakeTelnetAnswers() {
    std::string& answers = LineCodecs.telnet.wire;
    if (answers.empty()) return;
    if (CallerLine.wireSent == CallerLine.wire.size()) {
        CallerLine.wire.clear();
        CallerLine.wireSent = 0;
    }
    CallerLine.wire += answers;
    answers.clear();
}

// Bytes as they came off the descriptor, through the codecs in from the
// wire; the caller's character set takes what the door reads.
void LineDecode(const char* bytes, size_t size) {
    CodecDecode(bytes, size);
    LineTakeTelnetAnswers();
}

// Whether the line takes more bytes off the descriptor. Not while the door
// has not taken what is held, nor, on a telnet line, while the answers to
// the caller's requests wait unsent beyond their bound: the rest stays in
// the descriptor, and its own buffer and flow control hold the caller back.
bool LineWantsInput() {
    if (!CodecWantsInput(kLineKeysMax)) return false;
    return !LineCodecs.telnetOn || CallerLine.wire.size() - CallerLine.wireSent < kTelnetWireMost;
}

// Takes what waits on the descriptor through the codecs; how many bytes came
// off it. Standard input is shared with the host, so its flags are not ours
// to change: a socket is read with MSG_DONTWAIT, anything else only as far
// as it says bytes wait.
size_t LineReceive() {
    char buffer[kLineReadChunk];
    size_t taken = 0;
    for (;;) {
        if (!LineWantsInput()) break;
        size_t want = std::min(sizeof buffer, kLineKeysMax - CodecHeld());
        // The telnet codec takes a bounded piece at a time.
        if (LineCodecs.telnetOn) want = std::min(want, kTelnetReadMost);
        ssize_t n;
        if (CallerLine.inIsSocket) {
            n = recv(CallerLine.inFd, buffer, want, MSG_DONTWAIT);
        } else {
            int waiting = 0;
            if (ioctl(CallerLine.inFd, FIONREAD, &waiting) != 0) {
                if (LineIsHangUpError(errno) || CallerLine.kind == LineKind::Stdio) LineMarkHungUp();
                break;
            }
            if (waiting <= 0) break;
            n = read(CallerLine.inFd, buffer, std::min(want, static_cast<size_t>(waiting)));
        }
        if (n > 0) {
            LineDecode(buffer, static_cast<size_t>(n));
            taken += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n == 0 || (n < 0 && LineIsHangUpError(errno))) LineMarkHungUp();
        break;
    }
    if (!CallerLine.wire.empty()) LinePush();
    return taken;
}

// Checks a line without modem lines for the other side's hang-up: poll
// reports it, or the input reads as ended.
bool LinePeerGone() {
    if (LineHungUp) return true;
    if (LineLook.fresh && !LineLook.readable) return false;
    pollfd p = {CallerLine.inFd, POLLIN | POLLRDHUP, 0};
    if (LineLook.fresh) {
        p.revents = POLLIN;  // the wait saw bytes or an end of input
    } else if (poll(&p, 1, 0) <= 0) {
        return false;
    }
    if (p.revents & (POLLHUP | POLLERR | POLLNVAL | POLLRDHUP)) {
        LineMarkHungUp();
    } else if (p.revents & POLLIN) {
        // Readable with nothing to read is the end of input (a socket's
        // reads find that themselves).
        if (LineWantsInput() && LineReceive() == 0 && !CallerLine.inIsSocket) LineMarkHungUp();
    }
    if (LineLook.fresh) LineLook.readable = false;
    return LineHungUp;
}

// Takes the door's bytes into the block, handing full blocks to the line.
// While the line takes nothing, waits in the platform's wait until maxMs
// (-1: no limit) has passed, or, with keysWake, a key waits for the door.
// Returns how many bytes were taken; on a line that has gone every byte
// counts as taken (it is dropped, and the next carrier test ends the run).
size_t LineWrite(const std::string& bytes, int32_t maxMs, bool keysWake) {
    if (!LineOpenFlag) PlatformErrorStop("file channel " + std::to_string(kRemoteChannel) + " is not open");
    LineLook.fresh = false;
    if (CallerLine.kind == LineKind::Uart) {
        std::string wire;
        CodecEncode(bytes.data(), bytes.size(), wire);
        LineUartWrite(wire);
        return bytes.size();
    }
    int64_t deadline = -1;
    size_t done = 0;
    if (!bytes.empty()) LineDiscarded = false;
    while (done < bytes.size()) {
        if (LineHungUp) {
            LineGone();
            return bytes.size();
        }
        if (LineHasRoom()) {
            size_t take = std::min(bytes.size() - done, LineRoom());
            // A UTF-8 caller's glyphs (or telnet's escapes) may take the
            // block past its size by the last character's few bytes.
            CodecEncode(bytes.data() + done, take, CallerLine.block);
            done += take;
            continue;
        }
        LinePush();
        if (LineHasRoom() || LineHungUp) continue;
        if (maxMs == 0) return done;
        if (maxMs > 0 && deadline < 0) deadline = ClockMonotonicMs() + maxMs;
        int64_t until = maxMs < 0 ? INT64_MAX : deadline;
        if (maxMs > 0 && ClockMonotonicMs() >= deadline) return done;
        ProgramWaitUntil(until, keysWake ? WaitWake::RoomOrKey : WaitWake::Room);
        if (!LineHasRoom() && !LineHungUp && keysWake) return done;  // woken for a key, or the time
    }
    return done;
}

}  // namespace

bool SerialDrain(int32_t maxMs) {
    if (!LineOpenFlag) return true;
    if (LineDiscarded) return !LineHungUp;
    LineLook.fresh = false;
    if (LineOwes()) LinePush();
    const int64_t until = ClockMonotonicMs() + std::max(maxMs, 0);
    while (LineOwes() && !LineHungUp && ClockMonotonicMs() < until) {
        ProgramWaitUntil(until, WaitWake::DrainedOrKey);
        // Woken with output still owed: a key for the door to look at, or a
        // signal; the door looks and asks again.
        if (LineOwes() && !LineHungUp) break;
    }
    return !LineOwes() && !LineHungUp;
}

int SerialWaiting() {
    if (!LineOpenFlag) return 0;
    if (LineOwes()) LinePush();
    // The wait found nothing to read: what is held is all there is.
    if (!(LineLook.fresh && !LineLook.readable) && !LineHungUp) {
        LineReceive();
        if (LineLook.fresh) LineLook.readable = false;
    }
    return static_cast<int>(std::min<size_t>(CodecWaiting(), INT_MAX));
}

std::string SerialRead(int count) {
    if (!LineOpenFlag || count <= 0) return "";
    // Only what waits now, never bytes that arrive while reading.
    if (CodecWaiting() < static_cast<size_t>(count)) SerialWaiting();
    return CodecTake(count);
}

void SerialWrite(const std::string& bytes) { LineWrite(bytes, -1, false); }

size_t SerialWriteWithin(const std::string& bytes, int32_t maxMs) {
    return LineWrite(bytes, std::max(maxMs, 0), true);
}

// A UTF-8 caller's glyph takes up to three bytes of the block.
size_t SerialRoom() {
    if (!LineOpenFlag || CallerLine.kind == LineKind::Uart || LineHungUp) return 0;
    return CodecDoorBytesWithin(LineRoom());
}

void SerialKeepTogether(const std::string& bytes) {
    if (!LineOpenFlag || CallerLine.kind == LineKind::Uart) return;
    const size_t need = CodecEncodedSize(bytes);
    // What the line still holds counts, as it does for the room a write finds.
    if (LineHeld() + need <= CallerLine.blockLimit) return;
    if (!CallerLine.block.empty()) LinePush();
    CallerLine.blockLimit = std::max(CallerLine.blockLimit, LineHeld() + need);
}

void SerialDiscardOutput() {
    if (!LineOpenFlag) return;
    LineDiscarded = true;
    CallerLine.block.clear();
    // A terminal's own queue goes too, so that what the door sends next is
    // what the caller sees next; a character it held cut in half shows as
    // one wrong glyph. Not on a telnet line, where a command cut in half
    // would confuse the caller's client.
    if (!LineCodecs.telnetOn && LinePaceFlushKernel()) {
        CallerLine.wire.clear();
        CallerLine.wireSent = 0;
        return;
    }
    // Part of the wire may have gone: where a unit takes several bytes the
    // rest stays, so that no command, escaped byte or character is cut in half.
    if (!CodecUnitsSpanBytes()) {
        CallerLine.wire.clear();
        CallerLine.wireSent = 0;
    }
}

uint8_t SerialModemStatus(int16_t port) {
    if (!LineOpenFlag || port != CallerLine.port) return 0;
    if (CallerLine.kind == LineKind::Uart) return LineUartModemStatus();
    return LinePeerGone() ? 0 : kLineNoModemLines;
}

void SerialFlush() {
    if (!LineOpenFlag) return;
    if (LineOwes()) LinePush();
    CallerLine.blockLimit = kLineFirstBlockBytes;
}

void SerialAwaitCaller(int32_t maxMs) {
    ProgramWaitUntil(ClockMonotonicMs() + std::max(maxMs, 0), WaitWake::CallerInput);
}

int SerialWaitFds(pollfd* slots, int room, int32_t& waitMs, WaitWake wake) {
    LineLook.fresh = false;
    if (!LineOpenFlag || room < 1) return 0;
    if (LineHungUp) {
        // The door has a hang-up to notice; a delay only one that was signalled.
        if (wake != WaitWake::Time && (wake != WaitWake::Delay || LineHangUpSignalled)) waitMs = 0;
        return 0;
    }
    bool owes = LineOwes();
    // A terminal that refused is tried again in time, whether or not it
    // reports room.
    int64_t retryInMs = 0;
    if (owes && LinePaceRetryDue(retryInMs))
        waitMs = static_cast<int32_t>(std::min<int64_t>(waitMs, retryInMs));
    short events = 0;
    switch (wake) {
        case WaitWake::Input:
        case WaitWake::CallerInput:
            // A modem's carrier shows on no descriptor: it is looked at between sleeps.
            if (CallerLine.kind == LineKind::Uart) waitMs = std::min(waitMs, kLineModemLookMs);
            // Keys the codecs took apart already wait for the door, and so do
            // keys the caller's charset decoded or the probe kept.
            if (CodecHeld() > 0) waitMs = 0;
            // A line that takes no more input until the door or the wire
            // catches up is watched for its hang-up only, or it would wake
            // the wait at once, again and again.
            events = LineWantsInput() ? POLLIN | POLLRDHUP : POLLRDHUP;
            break;
        case WaitWake::Room:
        case WaitWake::RoomOrKey:
            if (LineHasRoom()) waitMs = 0;
            events = POLLRDHUP;  // keys typed meanwhile do not wake a write
            break;
        case WaitWake::Drained:
        case WaitWake::DrainedOrKey:
            if (!owes) waitMs = 0;
            events = POLLRDHUP;
            break;
        case WaitWake::Delay:
        case WaitWake::Time:
            break;
    }
    int count = 0;
    if (owes && CallerLine.outFd != CallerLine.inFd) slots[count++] = {CallerLine.outFd, POLLOUT, 0};
    if (owes && CallerLine.outFd == CallerLine.inFd) events |= POLLOUT;
    if (events != 0 && count < room) slots[count++] = {CallerLine.inFd, events, 0};
    return count;
}

bool SerialWaitDone(const pollfd* slots, int count, WaitWake wake) {
    if (!LineOpenFlag) return wake == WaitWake::Drained || wake == WaitWake::DrainedOrKey;
    bool room = false;
    bool readable = false;
    for (int i = 0; i < count; ++i) {
        short seen = slots[i].revents;
        if (seen & (POLLHUP | POLLERR | POLLNVAL | POLLRDHUP)) LineMarkHungUp();
        if (seen & POLLOUT) room = true;
        if ((seen & POLLIN) && (slots[i].events & POLLIN)) readable = true;
    }
    int64_t retryInMs = 0;
    if (LineOwes() && (room || (LinePaceRetryDue(retryInMs) && retryInMs == 0))) LinePush();
    if (LineHungUp) {
        LineGone();
        if (wake == WaitWake::Delay) return LineHangUpSignalled != 0;
        return wake != WaitWake::Time;
    }
    switch (wake) {
        case WaitWake::Input:
        case WaitWake::CallerInput:
            // A telnet line's bytes may be all negotiation: it is looked at as before.
            if (!LineCodecs.telnetOn) LineLook = LineWaitLook{true, readable};
            return readable || CodecHeld() > 0;
        case WaitWake::Room:
        case WaitWake::RoomOrKey:
            return LineHasRoom();
        case WaitWake::Drained:
        case WaitWake::DrainedOrKey:
            return !LineOwes();
        case WaitWake::Delay:
        case WaitWake::Time:
            return false;
    }
    return false;
}

// The line in the door's waits: what it holds is handed on before a wait at
// a prompt, for the caller's answer or a delay, and its slots are watched in
// every wait.
void LineWaitBegin(WaitWake wake) {
    if (wake == WaitWake::Input || wake == WaitWake::CallerInput || wake == WaitWake::Delay) SerialFlush();
}

WaitAfter LineWaitTake(const pollfd* slots, int count, int ready, WaitWake wake) {
    return ready >= 0 && SerialWaitDone(slots, count, wake) ? WaitAfter::Ends : WaitAfter::GoesOn;
}

void LineJoinWait() { WaitJoin({2, LineWaitBegin, SerialWaitFds, LineWaitTake}); }

// The caller's bytes first, then the operator's screen, which has had them
// through the interpreter already, drawn to match.
void LinePush() {
    if (LineHandOn()) LineScreenCatchUp();
}

void LineIoOpen() {
    LineLook = LineWaitLook{};
    LineDiscarded = false;
}

// What the line still holds goes while the reader keeps taking it, from the
// line or from the kernel's queue; one who has stopped does not hold up the
// end for long. A normal end has waited for the caller already
// (SerialDrain); after F5 nothing is waited for.
void LineLastOutput() {
    LinePush();
    const int64_t closing = ClockMonotonicMs();
    int queued = LinePaceKernelQueue();
    while (LineOwes() && !LineHungUp && !LineDiscarded) {
        int64_t now = ClockMonotonicMs();
        int nowQueued = LinePaceKernelQueue();
        if (nowQueued >= 0 && queued >= 0 && nowQueued < queued) CallerLine.lastTakenMs = now;
        queued = nowQueued;
        int64_t giveUp = std::max(CallerLine.lastTakenMs, closing) + kLineEndGraceMs;
        if (now >= giveUp) break;
        ProgramWaitUntil(std::min(giveUp, now + kLineEndLookMs), WaitWake::Drained);
    }
}
