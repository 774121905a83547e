// The scripted platform: a clock the test moves, keys and caller bytes that
// arrive at chosen moments, a settable modem status, and everything sent to
// the caller captured. Console, files and numbers are the shared ones.
#include <algorithm>
#include <cstdio>
#include <deque>

#include "platform/fake/fake_platform.h"
#include "platform/fake/fake_state.h"
#include "platform/files/files.h"
#include "platform/internal.h"
#include "platform/line/codec.h"
#include "platform/platform.h"
#include "platform/program/program_end.h"

namespace {

int64_t FakeAt(int64_t atMs) { return atMs < 0 ? fake.nowMs : atMs; }

// Keeps a queue ordered by arrival time, events at the same moment in the
// order they were scripted.
void FakeInsertTimed(std::deque<FakeTimed>& queue, int64_t atMs, const std::string& bytes) {
    auto pos = std::upper_bound(queue.begin(), queue.end(), atMs,
                                [](int64_t t, const FakeTimed& e) { return t < e.atMs; });
    queue.insert(pos, FakeTimed{atMs, bytes});
}

void FakeReceiveArrived() {
    while (!fake.serialIn.empty() && fake.serialIn.front().atMs <= fake.nowMs) {
        fake.received += fake.serialIn.front().bytes;
        fake.serialIn.pop_front();
    }
}

uint8_t FakeModemNow() {
    uint8_t status = 0xB0;
    for (const FakeModemChange& change : fake.modem)
        if (change.atMs <= fake.nowMs) status = change.status;
    return status;
}

// The end of the stall under way, or -1 when the caller is reading now;
// INT64_MAX for a stall without end.
int64_t FakeStallEndMs() {
    for (const FakeStall& stall : fake.stalls) {
        if (stall.fromMs > fake.nowMs) continue;
        if (stall.untilMs < 0) return INT64_MAX;
        if (stall.untilMs > fake.nowMs) return stall.untilMs;
    }
    return -1;
}

// The first moment after now at which the carrier is gone, or INT64_MAX.
int64_t FakeCarrierDropMs() {
    for (const FakeModemChange& change : fake.modem)
        if (change.atMs > fake.nowMs && (change.status & 0x80) == 0) return change.atMs;
    return INT64_MAX;
}

// A write waits out a stall, for at most maxMs (-1: no limit), and, unless
// maxMs is -1, no longer than until a local key waits. True when the line
// takes the bytes now; false when the time ran out first. A carrier that
// drops during the wait ends it: the bytes are lost, as on a real line.
bool FakeAwaitReader(int64_t maxMs, bool& lost) {
    lost = false;
    if ((FakeModemNow() & 0x80) == 0) {
        lost = true;
        return true;
    }
    int64_t end = FakeStallEndMs();
    if (end < 0) return true;
    int64_t limit = maxMs < 0 ? INT64_MAX : fake.nowMs + maxMs;
    int64_t drop = FakeCarrierDropMs();
    int64_t key = INT64_MAX;
    if (maxMs >= 0 && !fake.keys.empty()) key = std::max(fake.nowMs, fake.keys.front().atMs);
    int64_t target = std::min({end, limit, drop, key});
    if (target == INT64_MAX)
        throw FakeErrorStop{"fake platform: a write waits for a caller who never reads again"};
    fake.nowMs = target;
    if (target == drop) {
        lost = true;
        return true;
    }
    return target == end;
}

void FakeTake(const std::string& bytes) {
    std::string taken = bytes;
    if (fake.takeLeft >= 0) {
        if (taken.size() > static_cast<size_t>(fake.takeLeft))
            taken.resize(static_cast<size_t>(fake.takeLeft));
        fake.takeLeft -= static_cast<int64_t>(taken.size());
        // The line hangs up once it has taken its last byte.
        if (fake.takeLeft == 0 && taken.size() < bytes.size()) {
            fake.modem.push_back(FakeModemChange{fake.nowMs, 0x30});
            fake.takeLeft = -1;
        }
    }
    if (taken.empty()) return;
    fake.output += taken;
    fake.writes.push_back(FakeSerialWriteRecord{taken, ConsoleCursorRow(), ConsoleCursorColumn()});
}

// The block goes to the line, waiting out a stall for at most maxMs (-1: no
// limit); false when the time ran out first and the block is still held.
bool FakeFlush(int64_t maxMs) {
    if (fake.block.empty()) return true;
    bool lost = false;
    if (!FakeAwaitReader(maxMs, lost)) return false;
    if (!lost) FakeTake(fake.block);
    fake.block.clear();
    fake.keepLimit = 0;
    return true;
}

// Takes the door's bytes into the block as SerialWriteWithin does; the count taken.
size_t FakeQueue(const std::string& bytes, int64_t maxMs) {
    size_t done = 0;
    while (done < bytes.size()) {
        if ((FakeModemNow() & kModemCarrier) == 0) {
            fake.block.clear();
            return bytes.size();  // dropped on a line that has gone
        }
        size_t limit = std::max(fake.blockBytes, fake.keepLimit);
        if (fake.block.size() < limit) {
            size_t take = std::min(bytes.size() - done, limit - fake.block.size());
            CodecEncode(bytes.data() + done, take, fake.block);
            done += take;
            continue;
        }
        if (!FakeFlush(maxMs)) return done;
    }
    return done;
}

// Before a wait, a delay, a read and the end: what the line takes now.
void FakeFlushNow() {
    if (fake.blockBytes > 0 && fake.serialOpen) FakeFlush(0);
}

// What wakes a wait: the caller's bytes or a lost carrier, and with
// keysWake a local key.
bool FakeInputNow(bool keysWake) {
    if (keysWake && KeyWaiting()) return true;
    if (!fake.serialOpen) return false;
    return SerialWaiting() > 0 || (FakeModemNow() & kModemCarrier) == 0;
}

int64_t FakeNextEventMs(bool keysWake) {
    int64_t next = INT64_MAX;
    if (keysWake && !fake.keys.empty()) next = std::min(next, fake.keys.front().atMs);
    if (fake.serialOpen) {
        if (!fake.serialIn.empty()) next = std::min(next, fake.serialIn.front().atMs);
        for (const FakeModemChange& change : fake.modem)
            if (change.atMs > fake.nowMs) next = std::min(next, change.atMs);
    }
    return next;
}

int64_t FakeMsOfDay(int64_t ms) { return (ms % 86400000 + 86400000) % 86400000; }

// The arithmetic clock, as the POSIX one keeps it: the wall clock when first
// read, then on with the clock that never jumps; plus the half second that
// makes its seconds turn with the time of day's.
int64_t FakeSessionMs() {
    if (!fake.anchored) {
        fake.anchorStepMs = fake.wallStepMs;
        fake.anchored = true;
    }
    return FakeMsOfDay(fake.nowMs + fake.anchorStepMs + 500);
}

}  // namespace

// ---------------------------------------------------------------- controls

void FakeReset() {
    FileCloseChannels();
    SerialClose();
    ProgramEndForget();
    fake = FakeState{};
    CodecForget();
    FileSetLookOnly(false);
    ConsoleReset();
}

void FakeSetClock(int32_t secondsOfDay, int32_t ms) {
    fake.nowMs = secondsOfDay * 1000LL + ms;
    fake.wallStepMs = 0;
    fake.anchored = false;
}
void FakeStepWallClock(int64_t ms) { fake.wallStepMs += ms; }
int64_t FakeNowMs() { return fake.nowMs; }
void FakeAdvanceMs(int64_t ms) { fake.nowMs += ms; }
void FakeSetDate(const std::string& mmddyyyy) { fake.date = mmddyyyy; }
void FakeForceTimeOfDay(const std::string& hhmmss) { fake.forcedTime = hhmmss; }
// The words as a shell would split the tail at its blanks.
void FakeSetCommandTail(const std::string& tail) {
    fake.commandTail = tail;
    fake.commandWords.clear();
    std::size_t at = 0;
    while ((at = tail.find_first_not_of(' ', at)) != std::string::npos) {
        std::size_t end = tail.find(' ', at);
        fake.commandWords.push_back(tail.substr(at, end == std::string::npos ? std::string::npos : end - at));
        at = end;
    }
}

void FakeSetCommandWords(const std::vector<std::string>& words) {
    fake.commandWords = words;
    fake.commandTail.clear();
    for (std::size_t i = 0; i < words.size(); ++i) fake.commandTail += (i > 0 ? " " : "") + words[i];
}

std::string FakeLineName(int port) { return port >= 1 && port <= 4 ? fake.lineNames[port] : ""; }
std::string FakeLineNameAtOpen() { return fake.lineNameAtOpen; }
void FakeSetLineUsable(bool usable, const std::string& why, LineProblem problem) {
    fake.lineUsable = usable;
    fake.lineWhy = why;
    fake.lineProblem = problem;
}
std::string FakeStandardOutput() { return fake.printed; }
std::vector<std::string> FakeLogLines() { return fake.logs; }

void FakeKey(const std::string& key, int64_t atMs) { FakeInsertTimed(fake.keys, FakeAt(atMs), key); }
void FakeSerialIn(const std::string& bytes, int64_t atMs) {
    FakeInsertTimed(fake.serialIn, FakeAt(atMs), bytes);
}
void FakeSerialBlocks(size_t blockBytes) { fake.blockBytes = blockBytes; }
void FakeSerialHangUpAfter(size_t bytes) { fake.takeLeft = static_cast<int64_t>(bytes); }
void FakeSerialStall(int64_t fromMs, int64_t untilMs) { fake.stalls.push_back(FakeStall{fromMs, untilMs}); }
void FakeModemStatus(uint8_t status, int64_t atMs) {
    fake.modem.push_back(FakeModemChange{FakeAt(atMs), status});
    std::stable_sort(fake.modem.begin(), fake.modem.end(),
                     [](const FakeModemChange& a, const FakeModemChange& b) { return a.atMs < b.atMs; });
}

std::string FakeSerialOutput() { return fake.output; }
const std::vector<FakeSerialWriteRecord>& FakeSerialWrites() { return fake.writes; }
std::string FakeSerialOpenText() { return fake.openText; }
int16_t FakeSerialChannel() { return fake.serialChannel; }
bool FakeSerialIsOpen() { return fake.serialOpen; }
bool FakeHeadless() { return fake.headless; }
void ConsoleSetHeadless() { fake.headless = true; }
std::vector<int32_t> FakeDelays() { return fake.delays; }
int FakeWaitCount() { return fake.waits; }
std::vector<int64_t> FakeWakeMs() { return fake.wakes; }
int FakeBellCount() { return fake.bells; }
std::vector<std::string> FakeWarnings() { return fake.warnings; }
std::vector<std::string> FakeErrorMessages() { return fake.errors; }
std::vector<std::string> FakeNotes() { return fake.notes; }
std::string FakeStandardError() { return fake.standardError; }
int FakeTerminalRestores() { return fake.terminalRestores; }

// ---------------------------------------------------------------- keyboard

bool KeyWaiting() { return !fake.keys.empty() && fake.keys.front().atMs <= fake.nowMs; }

std::string ReadKey() {
    if (!KeyWaiting()) return "";
    std::string key = fake.keys.front().bytes;
    fake.keys.pop_front();
    return key;
}

// ------------------------------------------------------------- serial line

void SerialOpen(int16_t channel, const std::string& openText) {
    SerialSettings settings;
    if (!SerialParseOpenText(openText, settings))
        PlatformErrorStop("cannot open the serial line: bad open text \"" + openText + "\"");
    if (fake.serialOpen) PlatformErrorStop("cannot open the serial line: it is already open");
    ProgramEnd.closeLine = SerialClose;  // the program's ends close the line from now on, as on the real line
    CodecOpen();
    fake.serialOpen = true;
    fake.serialChannel = channel;
    fake.lineNameAtOpen = FakeLineName(settings.port);
    fake.serialPort = settings.port;
    fake.openText = openText;
}

void SerialClose() {
    FakeFlushNow();
    fake.block.clear();
    fake.serialOpen = false;
    CodecClose();
}
bool SerialIsOpen() { return fake.serialOpen; }

// The caller's bytes through the line's codecs, as on the real line.
int SerialWaiting() {
    if (!fake.serialOpen) return 0;
    FakeFlushNow();
    FakeReceiveArrived();
    if (!fake.received.empty()) CodecDecode(fake.received.data(), fake.received.size());
    fake.received.clear();
    return static_cast<int>(CodecWaiting());
}

std::string SerialRead(int count) {
    if (!fake.serialOpen) return "";
    SerialWaiting();
    return CodecTake(count);
}

namespace {

// The door's bytes through the line's codecs. The scripted line takes a
// write whole or not at all, so no character is ever cut.
std::string FakeEncoded(const std::string& bytes) {
    std::string wire;
    CodecEncode(bytes.data(), bytes.size(), wire);
    return wire;
}

}  // namespace

void SerialWrite(const std::string& bytes) {
    if (!fake.serialOpen)
        PlatformErrorStop("file channel " + std::to_string(kRemoteChannel) + " is not open");
    if (fake.blockBytes > 0) {
        FakeQueue(bytes, -1);
        return;
    }
    bool lost = false;
    FakeAwaitReader(-1, lost);
    if (!lost) FakeTake(FakeEncoded(bytes));
}

size_t SerialWriteWithin(const std::string& bytes, int32_t maxMs) {
    if (!fake.serialOpen)
        PlatformErrorStop("file channel " + std::to_string(kRemoteChannel) + " is not open");
    if (fake.blockBytes > 0) return FakeQueue(bytes, std::max(maxMs, 0));
    bool lost = false;
    if (!FakeAwaitReader(std::max(maxMs, 0), lost)) return 0;
    if (!lost) FakeTake(FakeEncoded(bytes));
    return bytes.size();
}

size_t SerialRoom() {
    if (!fake.serialOpen || fake.blockBytes == 0 || (FakeModemNow() & kModemCarrier) == 0) return 0;
    size_t limit = std::max(fake.blockBytes, fake.keepLimit);
    return fake.block.size() < limit ? CodecDoorBytesWithin(limit - fake.block.size()) : 0;
}

void SerialKeepTogether(const std::string& bytes) {
    if (!fake.serialOpen || fake.blockBytes == 0) return;
    const size_t need = CodecEncodedSize(bytes);
    if (fake.block.size() + need <= std::max(fake.blockBytes, fake.keepLimit)) return;
    FakeFlush(0);
    fake.keepLimit = fake.block.size() + need;
}

void SerialDiscardOutput() { fake.block.clear(); }

// The block waits out a stall for at most maxMs, or until a local key waits;
// a carrier that drops meanwhile loses it.
bool SerialDrain(int32_t maxMs) {
    if (!fake.serialOpen) return true;
    if ((FakeModemNow() & kModemCarrier) == 0) {
        bool owed = !fake.block.empty();
        fake.block.clear();
        return !owed;
    }
    if (fake.blockBytes == 0 || fake.block.empty()) return true;
    if (!FakeFlush(std::max(maxMs, 0))) return false;
    return (FakeModemNow() & kModemCarrier) != 0;
}

// As on a real line: only the open port has a status.
uint8_t SerialModemStatus(int16_t port) {
    if (!fake.serialOpen || port != fake.serialPort) return 0;
    return FakeModemNow();
}

// ------------------------------------------------------- clock and program

std::string TimeOfDay() {
    if (!fake.forcedTime.empty()) return fake.forcedTime;
    int64_t secs = FakeMsOfDay(fake.nowMs + fake.wallStepMs + 500) / 1000;
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", static_cast<int>(secs / 3600),
                  static_cast<int>(secs / 60 % 60), static_cast<int>(secs % 60));
    return text;
}

std::string DateText() { return fake.date; }

void DelaySeconds(int32_t seconds) {
    FakeFlushNow();
    fake.delays.push_back(seconds);
    if (seconds > 0) fake.nowMs += seconds * 1000LL;
}

int64_t PlatformClockMs() { return fake.nowMs; }

int32_t ClockSessionSecs() { return static_cast<int32_t>(FakeSessionMs() / 1000); }

int32_t ClockMsToNextTick() { return static_cast<int32_t>(1000 - FakeSessionMs() % 1000); }

namespace {

// Sleeps the ms asked, or until the next scripted input, as the real wait's
// one poll does; local keys wake it only with keysWake.
void FakeWait(int32_t maxMs, bool keysWake) {
    FakeFlushNow();
    ++fake.waits;
    if (FakeInputNow(keysWake)) {
        fake.wakes.push_back(fake.nowMs);
        return;
    }
    int64_t target = std::min(fake.nowMs + std::max(maxMs, 0), FakeNextEventMs(keysWake));
    fake.waitedMs += target - fake.nowMs;
    fake.nowMs = target;
    fake.wakes.push_back(fake.nowMs);
    if (fake.waitedMs > kFakeMaxWaitedMs)
        throw FakeErrorStop{"fake platform: waited days for input that was never scripted"};
}

}  // namespace

void PlatformWait(int32_t maxMs) { FakeWait(maxMs, true); }

void SerialAwaitCaller(int32_t maxMs) { FakeWait(maxMs, false); }

void SerialNameLine(int port, const std::string& lineName, const std::string& source) {
    if (port < 1 || port > 4) return;
    fake.lineNames[port] = lineName;
    fake.lineSources[port] = source;
}

bool SerialLineUsable(int port, std::string& what, std::string& why) {
    what = FakeLineName(port).empty() ? "COM" + std::to_string(port) + "'s device" : FakeLineName(port);
    if (port >= 1 && port <= 4 && !fake.lineSources[port].empty())
        what += " (named by " + fake.lineSources[port] + ")";
    why = fake.lineWhy;
    return fake.lineUsable;
}

// The open text is checked as SerialOpen checks it; the line then answers
// as scripted.
LineProblem SerialLineProblem(const std::string& openText, std::string& what, std::string& why) {
    SerialSettings settings;
    if (!SerialParseOpenText(openText, settings)) {
        what = "no port the door opens";
        why = "bad open text \"" + openText + "\"";
        return LineProblem::BadOpenText;
    }
    return SerialLineUsable(settings.port, what, why) ? LineProblem::None : fake.lineProblem;
}

void PlatformBell() { ++fake.bells; }

namespace {
[[maybe_unused]] const bool FakeEndsJoined = (FakeJoinEnds(), true);
}  // namespace

void PlatformStart(int argc, char** argv) {
    std::vector<std::string> words;
    for (int i = 1; i < argc; ++i) words.push_back(argv[i]);
    FakeSetCommandWords(words);
}
