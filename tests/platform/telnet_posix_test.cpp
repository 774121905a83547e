// The telnet layer on its own: bytes as a client sends them in, the caller's
// keys and the answers for the wire out, however the bytes are split.
#include <gtest/gtest.h>

#include <string>

#include "platform/posix/telnet.h"

namespace {

// The tests drive a TelnetState directly, without a socket: Feed starts a connection, hands over a
// client's stream in pieces and returns what gathered in keys and wire. The table test runs each
// stream whole, split at each position and byte by byte, so parser state lost between two
// TelnetReceive calls shows up as a difference. The other two tests look only at the wire, after
// TelnetStart and after TelnetSend.
std::string Bytes(std::initializer_list<int> values) {
    std::string text;
    for (int v : values) text += static_cast<char>(v);
    return text;
}

constexpr int IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, SE = 240, NOP = 241,
              AYT = 246;
constexpr int BINARY = 0, ECHO = 1, SGA = 3, TTYPE = 24, NAWS = 31, LINEMODE = 34;

struct Decoded {
    std::string keys, wire;
};

// Starts a connection, forgets the opening requests, and feeds the stream
// in pieces cut at the given points.
Decoded Feed(const std::string& stream, const std::vector<size_t>& cuts) {
    TelnetState state;
    EXPECT_TRUE(TelnetStart(state));
    state.wire.clear();
    size_t from = 0;
    for (size_t cut : cuts) {
        // Cuts are offsets from the start of the stream and must ascend within its size: the
        // subtraction is unsigned, so cuts {2, 1} would wrap to a huge length.
        TelnetReceive(state, stream.data() + from, cut - from);
        from = cut;
    }
    TelnetReceive(state, stream.data() + from, stream.size() - from);
    Decoded got{state.keys, state.wire};
    TelnetStop(state);
    return got;
}

}  // namespace

TEST(Telnet, OpensAskingForCharacterModeAndEightBits) {
    TelnetState state;
    ASSERT_TRUE(TelnetStart(state));
    // The comparison is exact, so the order counts too. BINARY appears twice because telnet agrees
    // on it separately for each direction.
    EXPECT_EQ(state.wire, Bytes({IAC, WILL, ECHO, IAC, WILL, SGA, IAC, WILL, BINARY, IAC, DO, BINARY}));
    TelnetStop(state);
}

TEST(Telnet, OnlyTheCallersKeysComeThroughHoweverTheBytesAreSplit) {
    struct Case {
        const char* name;
        std::string stream, keys, wire;
    };
    const std::string nawsSub = Bytes({IAC, SB, NAWS, 0, 80, 0, 24, IAC, SE});
    // Streams holding a NUL need an explicit length, or the string would end there: with 4,
    // "a\r\0b" keeps all four bytes.
    const Case cases[] = {
        {"plain keys", "abc", "abc", ""},
        {"Enter as CR NUL", std::string("a\r\0b", 4), "a\rb", ""},
        {"Enter as CR LF", "a\r\nb", "a\rb", ""},
        {"Enter as CR alone (binary)", "a\rb", "a\rb", ""},
        {"two Enters", std::string("\r\n\r\0", 4), "\r\r", ""},
        {"a line feed on its own is a key", "\nx", "\nx", ""},
        {"IAC IAC is the byte 255", Bytes({'x', IAC, IAC, 'y'}), Bytes({'x', 255, 'y'}), ""},
        {"NOP and AYT are not keys", Bytes({IAC, NOP, 'k', IAC, AYT}), "k", ""},
        {"window size", nawsSub + "k", "k", ""},
        {"window size holding 255", Bytes({IAC, SB, NAWS, 0, IAC, IAC, 0, 24, IAC, SE, 'k'}), "k", ""},
        {"terminal type", Bytes({IAC, SB, TTYPE, 0, 'A', 'N', 'S', 'I', IAC, SE}) + "\r\n", "\r", ""},
        {"the client agreeing to our requests gets no answer",
         Bytes({IAC, DO, ECHO, IAC, DO, SGA, IAC, DO, BINARY, IAC, WILL, BINARY, 'k'}), "k", ""},
        {"what the door does not do is refused",
         Bytes({IAC, WILL, NAWS, IAC, WILL, LINEMODE, IAC, DO, TTYPE, 'k'}), "k",
         Bytes({IAC, DONT, NAWS, IAC, DONT, LINEMODE, IAC, WONT, TTYPE})},
        {"the client may not echo", Bytes({IAC, WILL, ECHO}), "", Bytes({IAC, DONT, ECHO})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Decoded whole = Feed(c.stream, {});
        EXPECT_EQ(whole.keys, c.keys);
        EXPECT_EQ(whole.wire, c.wire);
        // Both pieces hold at least one byte: IAC WILL ECHO is cut after 1 and after 2.
        for (size_t cut = 1; cut < c.stream.size(); ++cut) {
            SCOPED_TRACE("split at " + std::to_string(cut));
            Decoded split = Feed(c.stream, {cut});
            EXPECT_EQ(split.keys, c.keys);
            EXPECT_EQ(split.wire, c.wire);
        }
        std::vector<size_t> everyByte;
        for (size_t cut = 1; cut < c.stream.size(); ++cut) everyByte.push_back(cut);
        EXPECT_EQ(Feed(c.stream, everyByte).keys, c.keys) << "one byte at a time";
    }
}

TEST(Telnet, TheDoorsBytesGoOutWithOnly255Doubled) {
    TelnetState state;
    ASSERT_TRUE(TelnetStart(state));
    state.wire.clear();
    std::string all;
    // The counter is an int because a char could never reach 256 to end the loop.
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    TelnetSend(state, all);
    TelnetSend(state, std::string(1, '\xff'));
    // The first text ends in byte 255, so one IAC doubles it and two more are the second send, 259
    // bytes in all. CR goes out without an added NUL.
    EXPECT_EQ(state.wire, all + Bytes({IAC, IAC, IAC}));
    TelnetStop(state);
}
