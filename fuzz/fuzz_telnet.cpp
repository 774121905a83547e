// The telnet layer that a caller's telnet client talks to: whatever a client
// sends (compression and over-long subnegotiations included), cut wherever
// the fuzzer says, gives the same keys as sent whole, never more keys than
// bytes, and no answer but refusals and agreements, never more than was
// asked; and whatever the door sends comes back through the protocol as the
// same bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "platform/line/telnet.h"

namespace {

struct FuzzDecoded {
    std::string keys, wire;
};

FuzzDecoded FuzzFeed(const std::string& stream, size_t cut) {
    TelnetState state;
    FUZZ_CHECK(TelnetStart(state), "the telnet layer starts");
    state.wire.clear();
    TelnetReceive(state, stream.data(), cut);
    TelnetReceive(state, stream.data() + cut, stream.size() - cut);
    FuzzDecoded got{state.keys, state.wire};
    TelnetStop(state);
    return got;
}

// Answers are whole three-byte negotiations: IAC, WILL/WONT/DO/DONT, option.
bool FuzzOnlyNegotiations(const std::string& wire) {
    if (wire.size() % 3 != 0) return false;
    for (size_t i = 0; i < wire.size(); i += 3) {
        auto cmd = static_cast<uint8_t>(wire[i + 1]);
        if (static_cast<uint8_t>(wire[i]) != 255 || cmd < 251 || cmd > 254) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // The first byte cuts the stream in two, anywhere along it; at its top
    // values the stream is sent eight times over, so that it can run past
    // the bound of a subnegotiation.
    const size_t repeats = data[0] >= 0xC0 ? 8 : 1;
    std::string stream;
    for (size_t i = 0; i < repeats; ++i) stream.append(reinterpret_cast<const char*>(data) + 1, size - 1);
    const size_t cut = stream.size() * data[0] / 256;

    // Compression is refused, so nothing is ever inflated: these hold for
    // every stream, a client's start of compression included.
    FuzzDecoded whole = FuzzFeed(stream, 0);
    FuzzDecoded split = FuzzFeed(stream, cut);
    FUZZ_CHECK(split.keys == whole.keys, "keys do not depend on where the bytes were cut");
    FUZZ_CHECK(split.wire == whole.wire, "answers do not depend on where the bytes were cut");
    FUZZ_CHECK(whole.keys.size() <= stream.size(), "never more keys than bytes");
    FUZZ_CHECK(FuzzOnlyNegotiations(whole.wire), "only option answers go back");
    FUZZ_CHECK(whole.wire.size() <= stream.size(), "never more answers than requests");

    // The door's bytes through the protocol and back: the same bytes, but
    // for an Enter's NUL or LF after CR.
    TelnetState door, client;
    FUZZ_CHECK(TelnetStart(door) && TelnetStart(client), "the telnet layer starts");
    door.wire.clear();
    TelnetSend(door, stream);
    TelnetReceive(client, door.wire.data(), door.wire.size());
    std::string expected;
    bool afterCr = false;
    for (char ch : stream) {
        if (!(afterCr && (ch == '\0' || ch == '\n'))) expected += ch;
        afterCr = ch == '\r';
    }
    FUZZ_CHECK(client.keys == expected, "what the door sends arrives as sent");
    TelnetStop(door);
    TelnetStop(client);
    return 0;
}
