// The telnet layer on its own: bytes as a client sends them in, the caller's
// keys and the answers for the wire out, however the bytes are split.
#include <gtest/gtest.h>

#include <string>

#include "platform/line/telnet.h"
#include "tests/support/deflate_text.h"

namespace {

// Takes ints, so command codes, zeros and character literals can stand in one list. The bytes are
// appended one at a time, so a zero does not end the text: Bytes({255, 0}) is two bytes long.
std::string Bytes(std::initializer_list<int> values) {
    std::string text;
    for (int v : values) text += static_cast<char>(v);
    return text;
}

constexpr int IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, SE = 240, NOP = 241,
              AYT = 246;
// ECHO is also a macro in termios.h; including that header above this line would break the
// declaration.
constexpr int BINARY = 0, ECHO = 1, SGA = 3, TTYPE = 24, NAWS = 31, LINEMODE = 34, COMPRESS2 = 86;

// The two ways out of the layer: what the door gets to read, and what goes back to the client as
// answers.
struct Decoded {
    std::string keys, wire;
};

// Starts a connection, forgets the opening requests, and feeds the stream
// in pieces cut at the given points.
Decoded Feed(const std::string& stream, const std::vector<size_t>& cuts) {
    TelnetState state;
    EXPECT_TRUE(TelnetStart(state));
    // Without this, each expected wire text would have to begin with the twelve bytes of the
    // opening requests.
    state.wire.clear();
    size_t from = 0;
    // Cuts are offsets from the start of the stream, in rising order and not past its end;
    // otherwise the unsigned cut - from would wrap. For nine bytes, cuts {2, 5} feed bytes 0-1 and
    // 2-4 here, and 5-8 after the loop.
    for (size_t cut : cuts) {
        TelnetReceive(state, stream.data() + from, cut - from);
        from = cut;
    }
    TelnetReceive(state, stream.data() + from, stream.size() - from);
    // Copied out before TelnetStop, so the result does not depend on what stopping does to the
    // state.
    Decoded got{state.keys, state.wire};
    TelnetStop(state);
    return got;
}

}  // namespace

TEST(Telnet, OpensAskingForCharacterModeAndEightBits) {
    TelnetState state;
    ASSERT_TRUE(TelnetStart(state));
    // The order counts too: four requests of three bytes each. BINARY is asked for in both
    // directions, WILL for the door's bytes and DO for the client's.
    EXPECT_EQ(state.wire, Bytes({IAC, WILL, ECHO, IAC, WILL, SGA, IAC, WILL, BINARY, IAC, DO, BINARY}));
    TelnetStop(state);
}

TEST(Telnet, OnlyTheCallersKeysComeThroughHoweverTheBytesAreSplit) {
    struct Case {
        const char* name;
        std::string stream, keys, wire;
    };
    // Width and height are two bytes each, high byte first: 0, 80 is 80 columns and 0, 24 is 24
    // rows.
    const std::string nawsSub = Bytes({IAC, SB, NAWS, 0, 80, 0, 24, IAC, SE});
    // Texts with a NUL inside are given their length, as a plain literal would stop at the NUL. An
    // Enter must come out as one CR whether NUL, LF or nothing follows it, while a line feed
    // without a CR before it stays a key.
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
        {"a subnegotiation cut short by a command ends there",
         Bytes({IAC, SB, NAWS, 0, 80, IAC, DO, TTYPE, 'k'}), "k", Bytes({IAC, WONT, TTYPE})},
        {"a subnegotiation cut short by another", Bytes({IAC, SB, NAWS, 0, IAC, SB, TTYPE, 0, IAC, SE, 'k'}),
         "k", ""},
        {"compression is refused", Bytes({IAC, WILL, COMPRESS2, IAC, DO, COMPRESS2}), "",
         Bytes({IAC, DONT, COMPRESS2, IAC, WONT, COMPRESS2})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Decoded whole = Feed(c.stream, {});
        EXPECT_EQ(whole.keys, c.keys);
        EXPECT_EQ(whole.wire, c.wire);
        // Both pieces hold at least one byte. In "a\r\0b", the cut at 2 parts the CR from its NUL,
        // so the layer must remember the CR between calls to drop the NUL.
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
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    TelnetSend(state, all);
    // A 255 alone in its own send must be doubled as well.
    TelnetSend(state, std::string(1, '\xff'));
    // The text in all already ends in 255, so its doubling adds one IAC and the second send adds
    // two: 259 bytes in total. CR and NUL pass unchanged.
    EXPECT_EQ(state.wire, all + Bytes({IAC, IAC, IAC}));
    TelnetStop(state);
}

// A subnegotiation longer than the bound, or one that never ends, is
// dropped whole: none of it comes out as keys, wherever the bytes are cut.
TEST(Telnet, OverlongSubnegotiationsAreDroppedWhole) {
    struct Case {
        const char* name;
        std::string stream, keys, wire;
    };
    const std::string naws = Bytes({IAC, SB, NAWS});
    const std::string most(kTelnetSubnegotiationMost, 'Z');
    // Each pair on the wire stands for one 255, so this is over the bound even when counted after
    // unescaping, by ten bytes.
    std::string escaped;
    for (size_t i = 0; i < kTelnetSubnegotiationMost + 10; ++i) escaped += Bytes({IAC, IAC});
    const Case cases[] = {
        {"a window size of 20000 bytes", naws + std::string(20000, 'Z') + Bytes({IAC, SE}) + "Hello", "Hello",
         ""},
        {"one byte over the bound", naws + most + "Z" + Bytes({IAC, SE}) + "Hello", "Hello", ""},
        {"just within the bound", naws + most + Bytes({IAC, SE}) + "Hello", "Hello", ""},
        {"over the bound in escaped 255s", naws + escaped + Bytes({IAC, SE}) + "Hello", "Hello", ""},
        {"over the bound, cut short by a command",
         naws + std::string(20000, 'Z') + Bytes({IAC, DO, TTYPE}) + "Hello", "Hello",
         Bytes({IAC, WONT, TTYPE})},
        {"no end", naws + std::string(100000, 'Z'), "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t size = c.stream.size();
        // Cut 3 falls right after the subnegotiation's header. Where the stream ends in IAC SE
        // "Hello", size - 7 falls just before that IAC, and the pair size - 6, size - 5 delivers
        // SE in a piece of its own.
        for (const std::vector<size_t>& cuts : std::vector<std::vector<size_t>>{
                 {}, {3}, {size / 2}, {size - 7}, {size - 6, size - 5}, {4096, 8192, 12288, 16384}}) {
            Decoded got = Feed(c.stream, cuts);
            // Compared as a bool so that a failure prints a count and the first 20 keys, not up to
            // 100000 bytes.
            EXPECT_TRUE(got.keys == c.keys)
                << got.keys.size() << " keys, starting " << testing::PrintToString(got.keys.substr(0, 20));
            EXPECT_EQ(got.wire, c.wire);
        }
    }
}

// A client that starts to compress what it sends is not believed: its bytes
// are never inflated, so they can never come out as more keys than were sent.
TEST(Telnet, CompressedBytesAreNeverInflated) {
    const std::string compressed = ZlibZeros(1000000);
    // The five bytes in front are the marker after which a compressing client's stream is
    // compressed.
    const std::string stream = Bytes({IAC, SB, COMPRESS2, IAC, SE}) + compressed;
    // Cut 2 falls inside the marker, 5 exactly between it and the compressed bytes, and 100
    // further on in the stream.
    for (const std::vector<size_t>& cuts : std::vector<std::vector<size_t>>{{}, {2}, {5}, {100}}) {
        Decoded got = Feed(stream, cuts);
        EXPECT_LE(got.keys.size(), compressed.size()) << "the compressed bytes were inflated";
        // Catches a partly inflated stream that is still short enough to pass the size check.
        EXPECT_EQ(got.keys.find(std::string(258, '\0')), std::string::npos)
            << "inflated zeros among the keys";
        EXPECT_EQ(got.wire, "");
    }
}

// The line stops taking bytes off the connection once the keys wait unread
// or the answers unsent beyond their bounds, and takes them again once the
// door has caught up.
TEST(Telnet, WantsNoInputWhileKeysOrAnswersPileUp) {
    struct Case {
        const char* name;
        std::string chunk;  // sent over and over, as the line reads it
    };
    // Each case fills one side only: the first makes keys and no answers, the second answers and
    // no keys.
    const Case cases[] = {
        {"keys", std::string(1000, 'k')},
        {"requests answered",
         [] {
             std::string requests;
             for (int i = 0; i < 300; ++i) requests += Bytes({IAC, DO, TTYPE, IAC, WILL, NAWS});
             return requests;
         }()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TelnetState state;
        ASSERT_TRUE(TelnetStart(state));
        state.wire.clear();
        int reads = 0;
        // The bound is asked about before each chunk, not within it. The limit of 1000 reads ends
        // the loop if the layer never reports itself full.
        for (; TelnetWantsInput(state) && reads < 1000; ++reads)
            TelnetReceive(state, c.chunk.data(), c.chunk.size());
        EXPECT_LT(reads, 1000) << "never full";
        // The last chunk may start just under the bound, so the overshoot is at most one chunk.
        EXPECT_LE(state.keys.size(), kTelnetKeysMost + c.chunk.size());
        // The same allowance holds for answers, since a refused request of three bytes gets a
        // reply of three.
        EXPECT_LE(state.wire.size(), kTelnetWireMost + c.chunk.size());
        // Emptying both stands for the door reading its keys and the line sending its answers;
        // that alone must reopen the input.
        state.keys.clear();
        state.wire.clear();
        EXPECT_TRUE(TelnetWantsInput(state)) << "does not take input again once caught up";
        TelnetStop(state);
    }
}
