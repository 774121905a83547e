// The line's stack of codecs as both platforms run it: the caller's charset
// nearest the door, telnet nearest the wire, whichever of them the line has.
#include "platform/line/codec.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/fake/fake_platform.h"
#include "platform/internal.h"
#include "platform/line/charset.h"
#include "platform/platform.h"

namespace {

constexpr char kIac = '\xff';
constexpr char kNop = '\xf1';

class CodecTest : public ::testing::Test {
   protected:
    void SetUp() override {
        FakeReset();
        unsetenv("DOOR_CHARSET");
    }
    void TearDown() override { FakeReset(); }
    // The codecs as a line opens them: the charset given, telnet or not.
    static bool Open(const char* charset, bool telnet) {
        EXPECT_TRUE(SerialSetCharset(charset));
        CodecOpen();
        if (!telnet) return true;
        std::string opening;
        return CodecStartTelnet(opening) && !opening.empty();
    }
    static std::string Encoded(const std::string& door) {
        std::string wire;
        CodecEncode(door.data(), door.size(), wire);
        return wire;
    }
    static std::string Decoded(const std::string& wire) {
        CodecDecode(wire.data(), wire.size());
        return CodecTake(static_cast<int>(CodecWaiting()));
    }
};

}  // namespace

// Each door byte in each stack: the count the line reserves room by is the
// count the codecs make, and a byte 255 is doubled only where the wire
// carries it as it is (a UTF-8 caller gets its glyph, a blank).
TEST_F(CodecTest, EncodingAndItsSizeInEveryStack) {
    struct Case {
        const char* charset;
        bool telnet;
        std::string door, wire;
    };
    const Case cases[] = {
        {"cp437", false, "a\xff\xdb", "a\xff\xdb"},
        {"cp437", true, "a\xff\xdb", std::string("a\xff\xff\xdb")},
        {"utf8", false, "a\xff\xdb\f", "a \xe2\x96\x88\f\x1b[2J\x1b[H"},
        {"utf8", true, "a\xff\xdb\f", "a \xe2\x96\x88\f\x1b[2J\x1b[H"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.charset) + (c.telnet ? " over telnet" : ""));
        if (c.telnet && !TelnetAvailable()) continue;
        FakeReset();
        ASSERT_TRUE(Open(c.charset, c.telnet));
        EXPECT_EQ(Encoded(c.door), c.wire);
        for (int b = 0; b < 256; ++b) {
            const std::string one(1, static_cast<char>(b));
            EXPECT_EQ(CodecEncodedSize(one), Encoded(one).size()) << "byte " << b;
        }
        EXPECT_EQ(CodecUnitsSpanBytes(), c.telnet || std::string(c.charset) == "utf8");
    }
}

// On the way in telnet comes first: a command in the middle of a UTF-8
// character is taken out before the charset sees the bytes, and 255 doubled
// on the wire is one byte for the charset.
TEST_F(CodecTest, TelnetBeforeTheCharsetOnTheWayIn) {
    if (!TelnetAvailable()) GTEST_SKIP() << "built without libtelnet";
    struct Case {
        const char* name;
        const char* charset;
        std::string wire, keys;
    };
    const Case cases[] = {
        {"a command inside a character", "utf8", std::string("a\xc3") + kIac + kNop + "\xa9", "a\x82"},
        {"a PC caller's 255", "cp437", std::string("x") + kIac + kIac + "y", "x\xffy"},
        {"a UTF-8 caller's Enter", "utf8", std::string("\r\0\xe2\x96\x91", 5), "\r\xb0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // In every split of the wire, as reads may cut it.
        for (size_t cut = 0; cut <= c.wire.size(); ++cut) {
            FakeReset();
            ASSERT_TRUE(Open(c.charset, true));
            std::string keys = Decoded(c.wire.substr(0, cut));
            keys += Decoded(c.wire.substr(cut));
            EXPECT_EQ(keys, c.keys) << "cut at " << cut;
        }
    }
}
