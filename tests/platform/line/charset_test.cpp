// The caller's charset on the scripted line: the door's PC bytes as a UTF-8
// caller receives them, the caller's UTF-8 keys as the door reads them, the
// choice of charset, and the start-up probe of the caller's terminal.
#include "platform/line/charset.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "door/door.h"
#include "platform/fake/fake_platform.h"
#include "platform/text/cp437.h"
#include "tests/support/console_text.h"
#include "tests/support/drop_text.h"
#include "tests/support/files_text.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/session_fixture.h"

namespace {

const std::string kReport1 = "\x1b[3;1R";  // the cursor where the probe began
const std::string kUtf8Moved = "\x1b[3;2R";
const std::string kBytesMoved = "\x1b[3;3R";
const std::string kProbeSent = std::string(kCharsetProbe) + kCharsetProbeErase;
const std::string kFullBlock = "\xe2\x96\x88";  // PC byte 219 on a UTF-8 screen
// The control bytes the operator's screen acts on, the form feed aside.
const std::string kActingControls = std::string(1, '\0') + "\a\b\t\n\v\r\x1b\x1c\x1d\x1e\x1f";

// Text converted by the C library's iconv, which knows the PC character set
// as IBM437: an account of the glyphs independent of the door's own table.
std::string Iconv(const char* to, const char* from, const std::string& text) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return "(no iconv from " + std::string(from) + ")";
    std::string in = text, out(text.size() * 8 + 8, '\0');
    char* inp = in.data();
    char* outp = out.data();
    size_t inLeft = in.size(), outLeft = out.size();
    size_t r = iconv(cd, &inp, &inLeft, &outp, &outLeft);
    iconv_close(cd);
    if (r == static_cast<size_t>(-1)) return "(iconv failed)";
    out.resize(out.size() - outLeft);
    return out;
}

char32_t OnlyCodePoint(const std::string& utf8) {
    std::string ucs = Iconv("UTF-32LE", "UTF-8", utf8);
    if (ucs.size() != 4) return 0xFFFFFFFF;
    return static_cast<char32_t>(static_cast<uint8_t>(ucs[0]) | static_cast<uint8_t>(ucs[1]) << 8 |
                                 static_cast<uint8_t>(ucs[2]) << 16 | static_cast<uint8_t>(ucs[3]) << 24);
}

size_t Utf8Length(uint8_t lead) { return lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4; }

class CharsetTest : public ScratchDirTest {
   protected:
    void SetUp() override {
        FakeReset();
        unsetenv("DOOR_CHARSET");
        EnterEmptyDir();
    }
    void TearDown() override {
        FakeReset();
        unsetenv("DOOR_CHARSET");
        LeaveDir();
    }
    // A remote session on COM1 whose line has the charset given.
    static void Remote(const std::string& charset) {
        ASSERT_TRUE(SerialSetCharset(charset));
        StartRemoteSession(1);
        DoorSession.TypeAhead = true;
        DoorSession.AnsiEnabled = true;
        StartSessionClock(SessionClockSecs(), 60);
        DoorSession.IdleLimitSecs = 300;
    }
    static std::string Keys() { return SerialRead(SerialWaiting()); }
};

}  // namespace

TEST_F(CharsetTest, EveryByteInCp437AndUtf8) {
    std::string all;
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);

    Remote("cp437");
    PrintText(0, all);
    EXPECT_EQ(FakeSerialOutput(), all);

    FakeReset();
    Remote("utf8");
    PrintText(0, all);
    const std::string out = FakeSerialOutput();
    size_t at = 0;
    for (int b = 0; b < 256 && at < out.size(); ++b) {
        SCOPED_TRACE("byte " + std::to_string(b));
        if (b == '\f') {
            EXPECT_EQ(out.substr(at, 8), "\f\x1b[2J\x1b[H");
            at += 8;
        } else if ((b >= 32 && b < 127) || kActingControls.find(char(b)) != std::string::npos) {
            EXPECT_EQ(static_cast<uint8_t>(out[at]), b);  // ASCII and the controls as they are
            ++at;
        } else {
            std::string ch = out.substr(at, Utf8Length(static_cast<uint8_t>(out[at])));
            at += ch.size();
            // The glyph the operator's screen draws for the byte...
            EXPECT_EQ(OnlyCodePoint(ch), Cp437Glyph(static_cast<uint8_t>(b)));
            // ...and, where the PC set has a printable character, the one
            // the C library knows for it (byte 255 is a blank on both).
            if (b >= 128 && b < 255) {
                EXPECT_EQ(Iconv("IBM437", "UTF-8", ch), std::string(1, char(b)));
            }
        }
    }
    EXPECT_EQ(at, out.size());
}

TEST_F(CharsetTest, BoxLinesAndFormFeedOfTheBulletin) {
    Remote("utf8");
    PrintText(-1, "\xc9\xcd\xbb\xdb\xb2");
    // The operator's screen holds the PC bytes, one cell each.
    EXPECT_EQ(ScreenText(1, 1, 6), "\xc9\xcd\xbb\xdb\xb2 ");
    ClearScreen();
    EXPECT_EQ(FakeSerialOutput(), "╔═╗█▓\r\n\f\x1b[2J\x1b[H");
}

TEST_F(CharsetTest, CallersUtf8KeysAsPcBytes) {
    struct Case {
        const char* name;
        std::string sent, read;
    };
    const Case cases[] = {
        {"ASCII and controls", "aZ\r\x08\x1b[A\x7f", "aZ\r\x08\x1b[A\x7f"},
        {"letters and shades", "é░Ç", "\x82\xb0\x80"},
        {"box and Greek", "╬αß", "\xce\xe0\xe1"},
        {"not in the PC set", "€😀ā", "???"},
        // A note is the glyph of 13: typing it must not be Enter.
        {"glyphs of control bytes", "♪☺⌂", "???"},
        {"continuation alone", "a\x80z", "a?z"},
        {"cut short by ASCII", "\xc3z", "?z"},
        {"cut short by a lead byte", "\xe2\x96\xc3\xa9", "?\x82"},
        {"overlong", "\xc0\x80\xe0\x80\x80", "??"},
        {"surrogate", "\xed\xa0\x80", "?"},
        {"no lead byte", "\xff\xfe", "??"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeReset();
        Remote("utf8");
        FakeSerialIn(c.sent);
        EXPECT_EQ(Keys(), c.read);
    }
}

TEST_F(CharsetTest, CharacterSplitAcrossReadsAtEveryPoint) {
    const std::string sent = "aé░€😀\xc3z";
    const std::string whole =
        "a\x82\xb0??"
        "?z";
    for (size_t cut = 0; cut <= sent.size(); ++cut) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        FakeReset();
        Remote("utf8");
        FakeSerialIn(sent.substr(0, cut));
        std::string read = Keys();
        FakeSerialIn(sent.substr(cut), FakeNowMs() + 100);
        FakeAdvanceMs(100);
        read += Keys();
        EXPECT_EQ(read, whole);
    }
}

// The scripted line sends the door's bytes through the line's own codecs,
// in every way the door hands them over: at once, in blocks of any size
// (a glyph may take a block past its size) and kept together. What the
// caller receives is the charset's encoding of the whole text, in order.
TEST_F(CharsetTest, ScriptedLineEncodesAsTheRealLine) {
    const std::string text = "\xc9\xcd\xbb x\f\xdb\x82\x01\r\n\xb0\xff";
    std::string expected;
    CharsetEncode(text + text, expected);
    for (size_t block : {0, 1, 2, 5, 64}) {
        SCOPED_TRACE("block " + std::to_string(block));
        FakeReset();
        Remote("utf8");
        FakeSerialBlocks(block);
        SerialWrite(text);
        SerialKeepTogether(text);
        EXPECT_EQ(SerialWriteWithin(text, 0), text.size());
        SerialClose();
        EXPECT_EQ(FakeSerialOutput(), expected);
    }
}

TEST_F(CharsetTest, ChoiceByOptionOrEnvironment) {
    struct Case {
        const char* name;
        const char* env;     // nullptr: not set
        const char* option;  // nullptr: SerialSetCharset not called
        std::string sent;    // PC byte 219 on the line
        const char* error;   // part of the error stop, or nullptr
    };
    const Case cases[] = {
        {"neither", nullptr, nullptr, "\xdb", nullptr},
        {"environment utf8", "utf8", nullptr, kFullBlock, nullptr},
        {"environment cp437", "cp437", nullptr, "\xdb", nullptr},
        {"environment empty", "", nullptr, "\xdb", nullptr},
        {"auto without a probe stays PC", "auto", nullptr, "\xdb", nullptr},
        {"option over environment", "cp437", "utf8", kFullBlock, nullptr},
        {"option over a bad environment", "latin1", "cp437", "\xdb", nullptr},
        {"bad environment", "UTF-8", nullptr, "", "DOOR_CHARSET is \"UTF-8\""},
        {"controls in a bad value shown safely", "\x1b[2J", nullptr, "", "\"\\x1b[2J\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeReset();
        if (c.env != nullptr)
            setenv("DOOR_CHARSET", c.env, 1);
        else
            unsetenv("DOOR_CHARSET");
        if (c.option != nullptr) {
            ASSERT_TRUE(SerialSetCharset(c.option));
        }
        DoorSession = DoorSessionRecord{};
        try {
            OpenRemoteLine(1);
            SerialWrite("\xdb");
            EXPECT_TRUE(c.error == nullptr) << c.error;
            EXPECT_EQ(FakeSerialOutput(), c.sent);
        } catch (const FakeErrorStop& stop) {
            ASSERT_TRUE(c.error != nullptr) << stop.message;
            EXPECT_NE(stop.message.find(c.error), std::string::npos) << stop.message;
            EXPECT_FALSE(FakeSerialIsOpen());
        }
    }
    for (const char* bad : {"", "UTF8", "cp850", "utf-8"}) EXPECT_FALSE(SerialSetCharset(bad)) << bad;
}

TEST_F(CharsetTest, ProbeTellsTerminalsApart) {
    struct Case {
        const char* name;
        std::vector<std::string> answers;  // each arriving 20 ms after the last
        std::string block;                 // PC byte 219 on the line afterwards
        std::string keys;                  // what the door reads afterwards
        int64_t maxMs;                     // the probe is over within this
    };
    const Case cases[] = {
        {"UTF-8 terminal", {kReport1, kUtf8Moved}, kFullBlock, "", 100},
        {"one byte per column", {kReport1, kBytesMoved}, "\xdb", "", 100},
        {"never answers", {}, "\xdb", "", 1000},
        {"one report only", {kReport1}, "\xdb", "", 1000},
        {"reports in pieces", {"\x1b[", "3;", "1R\x1b", "[3;2", "R"}, kFullBlock, "", 200},
        {"keys around the reports",
         {"x\x1b[A", kReport1, "\x1b", "[B" + kUtf8Moved + "é"},
         kFullBlock,
         "x\x1b[A\x1b[B\x82",
         100},
        {"keys of a PC terminal", {"é" + kReport1, kBytesMoved + "\x1b"}, "\xdb", "é\x1b", 100},
        {"moved to another row", {kReport1, "\x1b[4;2R"}, "\xdb", "", 100},
        {"a number too long for a report",
         {"\x1b[3333333333;1R", kReport1, kUtf8Moved},
         kFullBlock,
         "\x1b[3333333333;1R",
         100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeReset();
        Remote("auto");
        int64_t start = FakeNowMs(), at = start;
        for (const std::string& answer : c.answers) FakeSerialIn(answer, at += 20);
        SerialProbeCharset(1);
        EXPECT_LE(FakeNowMs() - start, c.maxMs);
        EXPECT_LT(FakeWaitCount(), 10);  // it waits, it does not spin
        EXPECT_EQ(FakeSerialOutput(), kProbeSent);
        EXPECT_EQ(Keys(), c.keys);
        SerialWrite("\xdb");
        EXPECT_EQ(FakeSerialOutput(), kProbeSent + c.block);
    }
}

// The probe waits for the caller's terminal alone: an operator's key waiting
// meanwhile neither stretches it nor cuts it short, and stays for the door.
// The answers come late in the probe's time, and the probe still ends as
// they arrive, whether a key waits or not.
TEST_F(CharsetTest, ProbeWithAnOperatorKeyWaiting) {
    struct Case {
        const char* name;
        int64_t firstMs, secondMs;  // when the two reports arrive
        std::string block;          // PC byte 219 on the line afterwards
        int64_t tookMs;             // how long the probe takes
    };
    const Case cases[] = {
        {"answers at once", 20, 40, kFullBlock, 40},
        {"answers late", 300, 350, kFullBlock, 350},
        {"second answer too late", 300, 1500, "\xdb", 1000},
    };
    for (const Case& c : cases) {
        for (bool key : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (key ? ", a key waiting" : ", no key"));
            FakeReset();
            Remote("auto");
            const int64_t start = FakeNowMs();
            if (key) FakeKey("a");
            FakeSerialIn(kReport1, start + c.firstMs);
            FakeSerialIn(kUtf8Moved, start + c.secondMs);
            SerialProbeCharset(1);
            EXPECT_EQ(FakeNowMs() - start, c.tookMs);
            EXPECT_LE(FakeWaitCount(), 3);  // one wait per answer, or for the time left
            EXPECT_EQ(ReadKey(), key ? "a" : "");
            SerialWrite("\xdb");
            EXPECT_EQ(FakeSerialOutput(), kProbeSent + c.block);
        }
    }
}

TEST_F(CharsetTest, ProbeOnlyForAuto) {
    for (const char* charset : {"cp437", "utf8"}) {
        SCOPED_TRACE(charset);
        FakeReset();
        Remote(charset);
        FakeSerialIn(kReport1);
        SerialProbeCharset(1);
        EXPECT_EQ(FakeSerialOutput(), "");
        EXPECT_EQ(Keys(), kReport1);
    }
}

TEST_F(CharsetTest, ProbeEndsWhenTheCallerHangsUp) {
    Remote("auto");
    int64_t start = FakeNowMs();
    FakeModemStatus(0x30, start + 100);
    SerialProbeCharset(1);
    EXPECT_LE(FakeNowMs() - start, 100);
    SerialWrite("\xdb");
    EXPECT_EQ(FakeSerialOutput(), std::string(kCharsetProbe));  // nothing reaches a line that is gone
}

// Start-up probes a caller with ANSI and no one else; what follows is the
// first screen in the charset found.
TEST_F(CharsetTest, StartUpProbesOnlyAnAnsiCaller) {
    struct Case {
        const char* name;
        bool ansi;
        std::vector<std::string> answers;
        std::string sent;
    };
    const Case cases[] = {
        {"ANSI caller on a UTF-8 terminal",
         true,
         {kReport1, kUtf8Moved},
         kProbeSent + "\x1b[0m\f\x1b[2J\x1b[H"},
        {"ANSI caller on a PC terminal", true, {kReport1, kBytesMoved}, kProbeSent + "\x1b[0m\f"},
        {"caller without ANSI", false, {kReport1, kUtf8Moved}, "\f"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeReset();
        DoorSession = DoorSessionRecord{};
        setenv("DOOR_CHARSET", "auto", 1);
        WriteWholeFile("door.cfg", "caller.drp\r\n1\r\n7\r\n5\r\n38400\r\n10\r\n30\r\n");
        WriteWholeFile("caller.drp", Layout1DropText({.ansi = c.ansi}));
        FakeSetCommandTail("door.cfg");
        int64_t at = FakeNowMs();
        for (const std::string& answer : c.answers) FakeSerialIn(answer, at += 20);
        DoorStart();
        EXPECT_FALSE(DoorSession.LocalMode);
        EXPECT_EQ(FakeSerialOutput(), c.sent);
        FakeAdvanceMs(100);
        // A caller without ANSI was asked nothing: the answers scripted for
        // it are still there, as keys.
        EXPECT_EQ(Keys(), c.ansi ? "" : kReport1 + kUtf8Moved);
    }
}

TEST_F(CharsetTest, LineInputCountsAndStoresPcBytes) {
    struct Case {
        const char* name;
        std::vector<std::string> keys;  // one poll each
        int16_t maxLength;
        std::string typed, echo;
    };
    const Case cases[] = {
        {"split across two reads", {"\xc3", "\xa9", "\r"}, 10, "\x82", "é"},
        {"unmappable", {"€", "x", "\r"}, 10, "?x", "?x"},
        {"length in PC bytes", {"░░", "░", "é", "\r"}, 3, "\xb0\xb0\xb0", "░░░"},
        {"backspace over a glyph", {"é", "\x08", "ü", "\r"}, 10, "\x81", "é\x08 \x08ü"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeReset();
        Remote("utf8");
        CallerTypes(c.keys);
        int16_t max = c.maxLength, mode = 1;
        EXPECT_EQ(InputLine("", max, mode, "", ""), c.typed);
        EXPECT_EQ(FakeSerialOutput(), c.echo);
        EXPECT_EQ(ConsoleRowText(1).substr(0, c.typed.size()), c.typed);
    }
}

TEST_F(CharsetTest, TextInputWrapsAtTheMarginInPcBytes) {
    Remote("utf8");
    CallerTypes({"é", "é", " ", "░", "░", "░", "\r"});
    int16_t margin = 6;
    EXPECT_EQ(InputText("", margin, "", 2, false, ""), "\x82\x82\r\n\xb0\xb0\xb0");
    EXPECT_EQ(FakeSerialOutput(), "éé ░░\x08\x08  \r\n░░░");
    EXPECT_EQ(ConsoleRowText(2).substr(0, 3), "\xb0\xb0\xb0");
}
