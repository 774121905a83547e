// The console's messages, both ways, and the session's description.
#include "platform/console/console_wire.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace {

constexpr size_t kConsoleHelloBytes = kConsoleWireMagicBytes + 2;  // the magic and the version
constexpr size_t kConsoleCursorBytes = 3;
constexpr size_t kConsoleInfoFieldMax = 255;  // each field has a one-byte length
constexpr int kConsoleSecsPerHour = 3600;
constexpr int kConsoleSecsPerMinute = 60;

ConsoleSessionFacts Described;
// Tells a session that was never described from one whose facts happen to be blank;
// ConsoleInfoMessage sends only the process id while this is false.
bool DescribedYet = false;

// The least a known message's payload holds; shorter is an error.
size_t ConsoleWireLeast(uint8_t type) {
    switch (type) {
        case kConsoleWireHello:
            return kConsoleHelloBytes;
        case kConsoleWireRow:
            return kConsoleWireRowBytes;
        case kConsoleWireCursor:
            return kConsoleCursorBytes;
        case kConsoleWireKey:
            return 1;
        // Info and Frame come here. An Info payload of any length up to its upper bound passes at
        // this stage, and ConsoleParseInfo checks its fields later.
        default:
            return 0;
    }
}

// Decides both whether ConsoleWireStep stores a payload and whether ConsoleWireComplete reports
// it. A new type must be added here and given a case in ConsoleWireComplete, or it would be
// reported as Frame there.
bool ConsoleWireKnown(uint8_t type) {
    switch (type) {
        case kConsoleWireHello:
        case kConsoleWireInfo:
        case kConsoleWireRow:
        case kConsoleWireCursor:
        case kConsoleWireFrame:
        case kConsoleWireKey:
            return true;
        default:
            return false;
    }
}

ConsoleWireAction ConsoleWireComplete(ConsoleWireDecoder& d) {
    // The reset comes before every check, so a skipped or refused message also leaves the decoder
    // waiting for a new header. The type, length and payload stay readable until later bytes
    // overwrite them.
    d.state = ConsoleWireState::Header;
    d.headerHave = 0;
    // An unknown type is skipped, not refused, so a peer may send messages this side has no name
    // for.
    if (!ConsoleWireKnown(d.type)) return ConsoleWireAction::None;
    // This check must stay ahead of the switch, whose cases read fixed payload positions without
    // looking at the length again.
    if (d.length < ConsoleWireLeast(d.type)) return ConsoleWireAction::Error;
    switch (d.type) {
        case kConsoleWireHello:
            // Only the magic is compared. A hello with another version still counts as Hello, and
            // the caller learns the version from ConsoleWireHelloOf.
            return std::memcmp(d.payload, kConsoleWireMagic, kConsoleWireMagicBytes) == 0
                       ? ConsoleWireAction::Hello
                       : ConsoleWireAction::Error;
        case kConsoleWireInfo:
            return d.length <= kConsoleWireInfoMaxBytes ? ConsoleWireAction::Info : ConsoleWireAction::Error;
        case kConsoleWireRow:
            return d.payload[0] < kConsoleRows ? ConsoleWireAction::Row : ConsoleWireAction::Error;
        case kConsoleWireCursor: {
            // Cursor positions count from 1, while the row number of a Row message counts from 0;
            // hence the different bounds in these two cases.
            bool inside = d.payload[0] >= 1 && d.payload[0] <= kConsoleRows && d.payload[1] >= 1 &&
                          d.payload[1] <= kConsoleCols && d.payload[2] <= 1;
            return inside ? ConsoleWireAction::Cursor : ConsoleWireAction::Error;
        }
        case kConsoleWireKey:
            return ConsoleWireAction::Key;
        // Only Frame gets this far, because unknown types have already returned.
        default:
            return ConsoleWireAction::Frame;
    }
}

void ConsoleAppendField(std::string& payload, const std::string& field) {
    std::string text = field.substr(0, kConsoleInfoFieldMax);
    payload += static_cast<char>(text.size());
    payload += text;
}

// Trailing blanks are the session's padding, not part of what it says.
std::string ConsoleTrimmed(std::string text) {
    // For a text of blanks only, the search gives npos, and npos + 1 wraps to 0, so the whole text
    // is erased.
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

std::string ConsoleTwoDigits(int value) {
    std::string text = std::to_string(value);
    return text.size() < 2 ? "0" + text : text;
}

}  // namespace

void ConsoleDescribeSession(const ConsoleSessionFacts& facts) {
    Described = facts;
    DescribedYet = true;
}

// Takes the stream one byte at a time, so a message may arrive in pieces of any size. Anything but
// None means that this byte completed a message, and its payload should be used before more bytes
// are fed in.
ConsoleWireAction ConsoleWireStep(ConsoleWireDecoder& d, uint8_t byte) {
    if (d.state == ConsoleWireState::Header) {
        d.header[d.headerHave++] = byte;
        if (d.headerHave < kConsoleWireHeaderBytes) return ConsoleWireAction::None;
        d.type = d.header[0];
        // The length is sent high byte first: 0x0F then 0xA0 gives 4000.
        d.length = static_cast<size_t>(d.header[1]) << 8 | d.header[2];
        d.have = 0;
        d.kept = 0;
        // With no payload there is no later byte to complete the message, so it must complete
        // here. Frame messages are sent this way.
        if (d.length == 0) return ConsoleWireComplete(d);
        d.state = ConsoleWireState::Payload;
        return ConsoleWireAction::None;
    }
    // Bytes beyond the buffer, or of an unknown type, are dropped but still counted in have below,
    // which keeps the decoder in step with the next header. So kept can be smaller than length.
    if (d.kept < kConsoleWireMaxPayload && ConsoleWireKnown(d.type)) d.payload[d.kept++] = byte;
    return ++d.have == d.length ? ConsoleWireComplete(d) : ConsoleWireAction::None;
}

// Expects an action that ConsoleWireStep has just returned for this decoder: the row index is used
// unchecked here because ConsoleWireComplete has already bounded it. Other actions leave the model
// alone.
void ConsoleWireApply(const ConsoleWireDecoder& d, ConsoleWireAction action, ConsoleModelRecord& model) {
    if (action == ConsoleWireAction::Row) {
        int row = d.payload[0];
        for (int col = 0; col < kConsoleCols; ++col) {
            // Byte 0 is the row, then come pairs of character and attribute: column 3 is read from
            // bytes 7 and 8.
            model.cells[row][col] = ConsoleCell{d.payload[1 + 2 * col], d.payload[2 + 2 * col]};
        }
        model.rowDirty[row] = true;
        model.changed = true;
    } else if (action == ConsoleWireAction::Cursor) {
        model.draw.row = d.payload[0];
        model.draw.col = d.payload[1];
        model.draw.cursorVisible = d.payload[2] != 0;
        model.changed = true;
    }
}

std::string ConsoleWireMessage(uint8_t type, const std::string& payload) {
    // A longer payload is cut to what the two length bytes can express, so the header and the
    // bytes sent agree.
    size_t length = std::min<size_t>(payload.size(), 0xFFFF);
    std::string message;
    message.reserve(kConsoleWireHeaderBytes + length);
    message += static_cast<char>(type);
    message += static_cast<char>(length >> 8);
    message += static_cast<char>(length & 0xFF);
    message.append(payload, 0, length);
    return message;
}

std::string ConsoleWireHelloMessage(uint8_t want) {
    std::string payload(kConsoleWireMagic, kConsoleWireMagicBytes);
    payload += static_cast<char>(kConsoleWireVersion >> 8);
    payload += static_cast<char>(kConsoleWireVersion & 0xFF);
    // A want of 0 is left out altogether; the reader then finds no byte after the version and
    // keeps its default.
    if (want != 0) payload += static_cast<char>(want);
    return ConsoleWireMessage(kConsoleWireHello, payload);
}

// Valid only after a Hello action, which guarantees that the magic and both version bytes are
// present.
ConsoleHello ConsoleWireHelloOf(const ConsoleWireDecoder& d) {
    ConsoleHello hello;
    hello.version =
        static_cast<uint16_t>(d.payload[kConsoleWireMagicBytes] << 8 | d.payload[kConsoleWireMagicBytes + 1]);
    if (d.kept > kConsoleHelloBytes) hello.want = d.payload[kConsoleHelloBytes];
    return hello;
}

std::string ConsoleWireKeyMessage(const std::string& key) { return ConsoleWireMessage(kConsoleWireKey, key); }

std::string ConsoleWireKeyOf(const ConsoleWireDecoder& d) {
    // An extended key is 0 and its scan code; anything else is one byte.
    size_t size = d.payload[0] == 0 ? 2 : 1;
    // A lone 0, or an ordinary key followed by more bytes, gives an empty string, which callers
    // must take as no key.
    if (d.length != size) return "";
    return std::string(reinterpret_cast<const char*>(d.payload), size);
}

// Compares the model with what was last sent, kept in shown, and updates shown as it builds the
// messages. The result therefore has to reach the viewer; one that has missed a frame, or has just
// joined, needs full.
std::string ConsoleWireFrame(const ConsoleModelRecord& model, ConsoleModelRecord& shown, bool full) {
    std::string frame;
    for (int row = 0; row < kConsoleRows; ++row) {
        if (!full && std::memcmp(model.cells[row], shown.cells[row], sizeof model.cells[row]) == 0) continue;
        std::string payload(1, static_cast<char>(row));
        for (const ConsoleCell& cell : model.cells[row]) {
            payload += static_cast<char>(cell.ch);
            payload += static_cast<char>(cell.attr);
        }
        frame += ConsoleWireMessage(kConsoleWireRow, payload);
        std::memcpy(shown.cells[row], model.cells[row], sizeof model.cells[row]);
    }
    const ConsoleDrawState& d = model.draw;
    ConsoleDrawState& s = shown.draw;
    if (full || d.row != s.row || d.col != s.col || d.cursorVisible != s.cursorVisible) {
        std::string payload;
        payload += static_cast<char>(d.row);
        payload += static_cast<char>(d.col);
        payload += static_cast<char>(d.cursorVisible ? 1 : 0);
        frame += ConsoleWireMessage(kConsoleWireCursor, payload);
        s.row = d.row;
        s.col = d.col;
        s.cursorVisible = d.cursorVisible;
    }
    // The closing Frame message is added only when something changed, so an empty result means
    // there is nothing to send.
    if (!frame.empty()) frame += ConsoleWireMessage(kConsoleWireFrame, "");
    return frame;
}

namespace {

// The four texts share what the reader's bound leaves after the short
// fields: a text that fits its share is kept whole, and the longest ones are
// cut to the same length, so a long door name cannot crowd out the caller.
size_t ConsoleInfoTextCap(const std::string (&texts)[4], size_t room) {
    // Lowers the cap until the texts fit. With lengths 2, 10, 200 and 100 and room for 150, it
    // stops at 69: 2 + 10 + 69 + 69 = 150, and the two short texts stay whole.
    size_t cap = kConsoleInfoFieldMax;
    for (;;) {
        size_t total = 0;
        for (const std::string& text : texts) total += std::min(text.size(), cap);
        if (total <= room || cap == 0) return cap;
        --cap;
    }
}

}  // namespace

std::string ConsoleInfoMessage(long pid) {
    constexpr int kInfoFields = 7;
    if (!DescribedYet) {
        std::string payload;
        ConsoleAppendField(payload, std::to_string(pid));
        // The empty fields keep the count at seven, without which ConsoleParseInfo would refuse
        // the message.
        for (int field = 1; field < kInfoFields; ++field) ConsoleAppendField(payload, "");
        return ConsoleWireMessage(kConsoleWireInfo, payload);
    }
    const ConsoleSessionFacts& f = Described;
    const std::string texts[4] = {ConsoleTrimmed(f.node), ConsoleTrimmed(f.connect), ConsoleTrimmed(f.caller),
                                  ConsoleTrimmed(f.door)};
    const std::string pidText = std::to_string(pid);
    const std::string minutes = std::to_string(f.minutesLeft);
    int start = f.startSecs;
    // A start of 47100 seconds gives 13:05; the odd seconds are dropped.
    const std::string timeIn = ConsoleTwoDigits(start / kConsoleSecsPerHour) + ":" +
                               ConsoleTwoDigits(start % kConsoleSecsPerHour / kConsoleSecsPerMinute);
    // What remains after one length byte per field and the three short fields. The sum is
    // unsigned, so the bound must stay larger than all of these together.
    const size_t room =
        kConsoleWireInfoMaxBytes - kInfoFields - pidText.size() - minutes.size() - timeIn.size();
    const size_t cap = ConsoleInfoTextCap(texts, room);
    std::string payload;
    ConsoleAppendField(payload, pidText);
    // Field order is the contract with ConsoleParseInfo, which reads by position: process id,
    // node, connect, caller, door, minutes, time.
    for (const std::string& text : texts) ConsoleAppendField(payload, text.substr(0, cap));
    ConsoleAppendField(payload, minutes);
    ConsoleAppendField(payload, timeIn);
    return ConsoleWireMessage(kConsoleWireInfo, payload);
}

bool ConsoleParseInfo(const ConsoleWireDecoder& d, ConsoleDoorInfo& info) {
    if (d.type != kConsoleWireInfo || d.kept != d.length) return false;
    std::string fields[7];
    size_t at = 0;
    for (std::string& field : fields) {
        if (at >= d.kept) return false;
        size_t size = d.payload[at++];
        // Compares with the bytes left, which cannot wrap since at is at most kept here. With 10
        // bytes kept and at at 8, a size of 3 is refused.
        if (size > d.kept - at) return false;
        field.assign(reinterpret_cast<const char*>(d.payload) + at, size);
        at += size;
    }
    // Fields a newer door adds after these are left unread.
    const std::string& pid = fields[0];
    if (pid.empty() || pid.size() > 10 || pid.find_first_not_of("0123456789") != std::string::npos)
        return false;
    // Nothing is written to info before every check has passed, so a refused message leaves it as
    // it was.
    info.pid = std::stol(pid);
    info.node = fields[1];
    info.connect = fields[2];
    info.caller = fields[3];
    info.door = fields[4];
    info.minutesLeft = fields[5];
    info.timeIn = fields[6];
    return true;
}

std::string ConsoleWireOldViewerNotice(uint8_t want, long pid) {
    const std::string line1 = "This door speaks console version " + std::to_string(kConsoleWireVersion) + ".";
    const std::string line2 = "Use the doorconsole of the door's release.";
    if (want == kConsoleHelloList)  // the first release's description: a tab-separated line
        return std::to_string(pid) + "\t?\t\t(use a newer doorconsole)\t\t\t\n";
    // The first release's messages: a tag, then a payload of fixed size.
    std::string screen;
    for (int row = 0; row < kConsoleRows; ++row) {
        std::string text = row == 11 ? line1 : row == 12 ? line2 : "";
        // Pads or cuts to the exact width, because these messages carry no length and a reader
        // relies on the fixed size.
        text.resize(kConsoleCols, ' ');
        screen += static_cast<char>(kConsoleWireRow);
        screen += static_cast<char>(row);
        for (char c : text) {
            screen += c;
            screen += static_cast<char>(kConsolePowerOnAttr);
        }
    }
    screen += static_cast<char>(kConsoleWireCursor);
    // Row 1, column 1, then 0 for a hidden cursor.
    screen += static_cast<char>(1);
    screen += static_cast<char>(1);
    screen += static_cast<char>(0);
    screen += static_cast<char>(kConsoleWireFrame);
    return screen;
}
