// Line input on the scripted platform: what the caller types, what comes back
// to the door, and what the caller and the operator see meanwhile.
#include "door/input/line_input.h"

#include <gtest/gtest.h>

#include "door/door.h"
#include "platform/fake/fake_platform.h"
#include "tests/support/console_text.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/session_fixture.h"

namespace {

// Sent after every scripted input; whatever is still waiting afterwards shows
// that the input stopped reading at the right key.
const std::string kSentinel = "Z";

// Schedules keys on the fake clock, runs InputLine or InputText until it returns, and compares the
// returned text with the echo, the screen and the keys left over. Case loops call SetUp first,
// since the keys, the screen and the clock are shared state of the fake. The keys must be
// scheduled before the input is called, because the call comes back only when the input ends.
// LeftUnread comes last and moves the clock on, so it belongs after the other checks.
std::string Padded(const std::string& text) { return text + std::string(kConsoleCols - text.size(), ' '); }

// Extended keys begin with a zero byte, which would cut off a string built from the bare literal,
// so the length is passed along: Key("\0\x48", 2) holds both bytes.
std::string Key(const char* bytes, size_t length) { return std::string(bytes, length); }

class LineInputTest : public ScratchDirTest {
   protected:
    void SetUp() override {
        FakeReset();
        EnterEmptyDir();
        StartRemoteSession(1);
        // With type-ahead off, an input begins by throwing away what is already waiting. Keeping
        // it on leaves the scripted keys alone; the one test about this switch sets it itself.
        DoorSession.TypeAhead = true;
        // An hour of session time is far more than the inactivity limit of 300 seconds below, so a
        // stuck input meets that limit first.
        StartSessionClock(SessionClockSecs(), 60);
        // An input that never ends runs into the inactivity limit and the
        // test sees FakeExit instead of hanging.
        DoorSession.IdleLimitSecs = 300;
        DoorSession.IdleMessage = "asleep?";
    }
    void TearDown() override {
        FakeReset();
        LeaveDir();
    }

    // Key texts from the caller one second apart, each its own poll, then the
    // sentinel.
    static void CallerTypes(const std::vector<std::string>& keys) {
        // The leading :: calls the shared helper and not this method, which would otherwise call
        // itself without end. The helper's result serves as the time of the last key, so the
        // sentinel follows one second later.
        FakeSerialIn(kSentinel, ::CallerTypes(keys) + 1000);
    }

    // What is waiting from the caller once the input has returned.
    static std::string LeftUnread() {
        // The sentinel is due a second after the last key and may still lie ahead when the input
        // returns; five seconds bring it in before the waiting bytes are counted.
        FakeAdvanceMs(5000);
        return SerialRead(SerialWaiting());
    }
};

TEST_F(LineInputTest, InputLineEndsFiltersAndEchoes) {
    struct Case {
        const char* name;
        // As the cases show, mode 1 ends on Enter, mode 2 on Enter or when the text is full, mode
        // 3 on Enter once the text is full, and mode 4 as soon as it is full, ignoring Enter. The
        // length counts bytes: with "ab" typed and a length of 3, a two-byte extended key no
        // longer fits and is refused whole.
        int16_t maxLength, endMode;
        // An empty allowed set accepts any key, and Backspace works even when the set does not
        // list it. The filter changes the echo and never the returned text: "ucase", "lcase" and
        // "null" are recognized in any letter case, and other texts mask each stored byte with
        // their first character.
        std::string allowed, filter;
        // Each string arrives as one poll, so {"a", "b"} and {"ab"} test different paths. Enter
        // discards what follows it in its own poll, even when it does not end the input: in mode 3
        // with length 2, "a", "\rb", "c", "\r" gives "ac".
        std::vector<std::string> keys;
        // Erasing a character is echoed as back, blank, back. In the case "abc\b\bd\r" the caller
        // therefore gets abc, that sequence twice, and d, while the door gets "ad".
        std::string text, echo;
    };
    // clang-format off
    const Case cases[] = {
        {"Enter ends mode 1", 10, 1, "", "", {"a", "b", "c", "\r"}, "abc", "abc"},
        {"one key fills mode 4", 1, 4, "", "", {"x"}, "x", "x"},
        {"mode 4 ignores Enter", 2, 4, "", "", {"a", "\r", "b"}, "ab", "ab"},
        {"mode 3 wants the full length", 5, 3, "", "", {"a", "b", "c", "d", "\r", "e", "f", "\r"}, "abcde", "abcde"},
        {"mode 2 ends when full", 3, 2, "", "", {"a", "b", "c"}, "abc", "abc"},
        {"mode 2 ends on Enter", 5, 2, "", "", {"a", "b", "\r"}, "ab", "ab"},
        {"full text refuses more keys", 2, 1, "", "", {"a", "b", "c", "\r"}, "ab", "ab"},
        {"allowed set is exact", 5, 1, "YN", "", {"y", "Y", "\b", "n", "N", "\r"}, "N", "Y\b \bN"},
        {"backspace on empty text sends nothing", 5, 1, "", "", {"\b", "a", "\r"}, "a", "a"},
        {"DEL erases as Backspace does", 9, 1, "", "", {"a", "b", "\x7f", "c", "\x7f\x7f", "\x7f", "d", "\r"}, "d",
         "ab\b \bc\b \b\b \bd"},
        {"DEL passes the allowed set", 5, 1, "YN", "", {"Y", "\x7f", "N", "\r"}, "N", "Y\b \bN"},
        {"DEL with a hidden echo", 9, 1, "", "null", {"s", "\x7f", "x", "\r"}, "x", ""},
        {"ucase echoes capitals", 9, 1, "", "ucase", {"a", "b", "\x84", "\x94", "\r"}, "ab\x84\x94", "AB\x8e\x99"},
        {"lcase echoes small letters", 9, 1, "", "LCase", {"Q", "\x9a", "\x80", "\x8f", "\r"}, "Q\x9a\x80\x8f",
         "q\x81\x87\x86"},
        {"mask echoes one character per key", 9, 1, "", "*", {"p", "w", "\r"}, "pw", "**"},
        {"longer mask echoes its first character per byte", 9, 1, "", "#!", {"p", Key("\0\x48", 2), "\r"},
         Key("p\0\x48", 3), "###"},
        {"NULL hides keys and backspaces", 9, 1, "", "NULL", {"s", "e", "\b", "x", "\r"}, "sx", ""},
        {"extended key that does not fit is dropped whole", 3, 1, "", "", {"a", "b", Key("\0\x48", 2), "\r"},
         "ab", "ab"},
        {"extended key that fits is kept", 3, 1, "", "", {"a", Key("\0\x48", 2), "\r"}, Key("a\0\x48", 3),
         Key("a\0\x48", 3)},
        {"caller's cursor key is refused whole", 9, 1, "ABCDabcd", "", {"a", "\x1b[A", "\x1bOB", "\r"}, "a", "a"},
        {"Enter with more keys stores none of them", 9, 1, "", "", {"\rxy"}, "", ""},
        {"Enter that does not end takes its poll along", 2, 3, "", "", {"a", "\rb", "c", "\r"}, "ac", "ac"},
        {"a whole line in one poll", 9, 1, "", "", {"hi\r\n"}, "hi", "hi"},
        {"backspaces inside one poll", 9, 1, "", "", {"abc\b\bd\r"}, "ad", "abc\b \b\b \bd"},
        {"keys of one poll tested one by one", 9, 1, "YN", "", {"NY", "yes\r"}, "NY", "NY"},
        {"long burst keeps what fits", 3, 1, "", "", {"abcdef", "\r"}, "abc", "abc"},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        CallerTypes(c.keys);
        // InputLine takes both numbers by reference and writes corrections into them, so the
        // constants of the table are copied first.
        int16_t maxLength = c.maxLength, endMode = c.endMode;
        EXPECT_EQ(InputLine("? ", maxLength, endMode, c.allowed, c.filter), c.text);
        EXPECT_EQ(FakeSerialOutput(), "? " + c.echo);
        // Exactly the sentinel must remain. Further keys in front of it would mean that the input
        // ended too early, and an empty result that it read on too long.
        EXPECT_EQ(LeftUnread(), kSentinel);
    }
}

TEST_F(LineInputTest, InputLineCorrectsTheCallersLengthAndEndMode) {
    struct Case {
        int16_t maxLength, endMode;
        // A length below 1 becomes 1, and a mode outside 1 to 4 becomes 1; valid values such as 6
        // and 4 come back unchanged. The corrected values also govern the input itself: with
        // length 0 the "a" is kept and the "b" refused.
        int16_t correctedLength, correctedMode;
        std::vector<std::string> keys;
        std::string text;
    };
    const Case cases[] = {
        {0, 0, 1, 1, {"a", "b", "\r"}, "a"},
        {-7, 5, 1, 1, {"a", "\r"}, "a"},
        {4, -1, 4, 1, {"a", "\r"}, "a"},
        {6, 4, 6, 4, {"abcdef"}, "abcdef"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "length " << c.maxLength << ", mode " << c.endMode);
        SetUp();
        CallerTypes(c.keys);
        int16_t maxLength = c.maxLength, endMode = c.endMode;
        EXPECT_EQ(InputLine("", maxLength, endMode, "", ""), c.text);
        EXPECT_EQ(maxLength, c.correctedLength);
        EXPECT_EQ(endMode, c.correctedMode);
    }
}

TEST_F(LineInputTest, TypedAheadKeysAreThrownAwayUnlessTheDoorKeepsThem) {
    for (bool typeAhead : {false, true}) {
        SCOPED_TRACE(typeAhead ? "kept" : "thrown away");
        SetUp();
        DoorSession.TypeAhead = typeAhead;
        // Both key sources are filled before the input starts, since discarding must empty the
        // operator's keyboard as well as the caller's line.
        FakeSerialIn("early");
        FakeKey("k");
        // These keys arrive after the input has started, so they are read in both cases.
        CallerTypes({"x", "\r"});
        int16_t maxLength = 20, endMode = 1;
        // The operator's waiting key comes out ahead of the caller's, although it was put in
        // second.
        EXPECT_EQ(InputLine("", maxLength, endMode, "", ""), typeAhead ? "kearlyx" : "x");
    }
}

TEST_F(LineInputTest, OperatorAndCallerTypeIntoTheSameLine) {
    const int64_t now = FakeNowMs();
    FakeKey("o", now + 1000);
    FakeSerialIn("c", now + 2000);
    FakeKey("\r", now + 3000);
    int16_t maxLength = 20, endMode = 1;
    // The operator's Enter ends the line just as the caller's would. The filter applies to keys
    // from both sides and shows capitals to both, while the door receives the letters as typed.
    EXPECT_EQ(InputLine("Name: ", maxLength, endMode, "", "ucase"), "oc");
    EXPECT_EQ(FakeSerialOutput(), "Name: OC");
    EXPECT_EQ(ConsoleRowText(1), Padded("Name: OC"));
}

TEST_F(LineInputTest, TheSessionEndsStillWorkWhileTheCallerTypes) {
    for (int input = 0; input < 2; ++input) {
        SCOPED_TRACE(input == 0 ? "InputLine" : "InputText");
        SetUp();
        // The letters arrive a second before F5, so the key strikes while a line is being typed
        // and not before the input has begun.
        FakeSerialIn("ab", FakeNowMs() + 1000);
        FakeKey(Key("\0\x3f", 2), FakeNowMs() + 2000);  // the operator's F5
        // The -1 remains if the input returns normally, so the 0 expected below proves that the
        // door was ended through FakeExit.
        int code = -1;
        try {
            int16_t maxLength = 20, endMode = 1, margin = 60;
            if (input == 0)
                InputLine("", maxLength, endMode, "", "");
            else
                InputText("", margin, "", 3, true, "");
        } catch (const FakeExit& end) {
            code = end.code;
        }
        EXPECT_EQ(code, 0);
    }
}

// Margin 40 after the prompt "> ": typed characters sit in columns 3 to 39.
TEST_F(LineInputTest, InputTextWrapsAtTheMargin) {
    // Columns 3 to 39 hold 37 characters. With no blank among them there is no word to move, so
    // the dash that follows simply opens the next line.
    const std::string dashes(37, '-');
    struct Case {
        const char* name;
        std::string line1;  // typed key by key, fills columns 3 to 39
        // The first of these keys meets a full line and forces the decision. A blank there is
        // dropped and becomes the line break; a letter takes its unfinished word along; on the
        // last permitted line it is still accepted and ends the input without Enter.
        std::vector<std::string> more;
        int16_t maxLines;
        bool emptyLineEnds;
        // When "h" follows "seven eig", three backs and three blanks wipe "eig" from row 1, and
        // the word is printed again as "eigh" on row 2. The blank before it is lost from the text,
        // where the line break takes its place.
        std::string text, echo, row1, row2;
    };
    const Case cases[] = {
        {"the word being typed moves to the next line",
         "one two three four five six seven eig",
         {"h", " ", "x", "\r", "\r"},
         3,
         true,
         "one two three four five six seven\r\neigh x\r\n",
         "one two three four five six seven eig\b\b\b   \r\n  eigh x\r\n  ",
         "> one two three four five six seven",
         "  eigh x"},
        {"a blank at the margin starts the next line",
         "abcdefghi abcdefghi abcdefghi abcdefg",
         {" ", "x", "\r"},
         2,
         false,
         "abcdefghi abcdefghi abcdefghi abcdefg\r\nx",
         "abcdefghi abcdefghi abcdefghi abcdefg\r\n  x",
         "> abcdefghi abcdefghi abcdefghi abcdefg",
         "  x"},
        {"a line filled with dashes keeps them all",
         dashes,
         {"-", "\r"},
         2,
         false,
         dashes + "\r\n-",
         dashes + "\r\n  -",
         "> " + dashes,
         "  -"},
        {"the key reaching the margin on the last line ends the input",
         "abcdefghi abcdefghi abcdefghi abcdefg",
         {"h"},
         1,
         false,
         "abcdefghi abcdefghi abcdefghi abcdefgh",
         "abcdefghi abcdefghi abcdefghi abcdefgh",
         "> abcdefghi abcdefghi abcdefghi abcdefgh",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        std::vector<std::string> keys;
        // One string for each character makes each its own poll, so the margin is reached by a
        // single key.
        for (char ch : c.line1) keys.emplace_back(1, ch);
        keys.insert(keys.end(), c.more.begin(), c.more.end());
        CallerTypes(keys);
        int16_t margin = 40;
        // The third argument is printed at the start of each further line, which is why the echo
        // has two blanks after a line end and the returned text has none.
        EXPECT_EQ(InputText("> ", margin, "  ", c.maxLines, c.emptyLineEnds, ""), c.text);
        EXPECT_EQ(margin, 40);
        EXPECT_EQ(FakeSerialOutput(), "> " + c.echo);
        EXPECT_EQ(ConsoleRowText(1), Padded(c.row1));
        EXPECT_EQ(ConsoleRowText(2), Padded(c.row2));
        EXPECT_EQ(LeftUnread(), kSentinel);
    }
}

TEST_F(LineInputTest, InputTextLinesBackspaceAndEnter) {
    struct Case {
        const char* name;
        int16_t maxLines;
        // When false, Enter on an empty line adds an empty line until the limit is reached; when
        // true, it ends the input at once.
        bool emptyLineEnds;
        std::string allowed;
        std::vector<std::string> keys;
        // Text and echo differ on purpose at line ends. For "b", two blanks and Enter, the echo
        // shows both blanks but the text keeps one; the "c " of the last line keeps its blank,
        // since no line end follows it. Backspace stops at the start of the current line, so it
        // never joins a line to the one above.
        std::string text, echo;
    };
    // clang-format off
    const Case cases[] = {
        {"Enter on an empty line ends when allowed", 3, true, "", {"\r"}, "", ""},
        {"Enter on empty lines goes on up to the limit", 3, false, "", {"\r", "\r", "a", "\r"}, "\r\n\r\na",
         "\r\n  \r\n  a"},
        {"one blank before each line end is dropped", 3, false, "",
         {"a", " ", "\r", "b", " ", " ", "\r", "c", " ", "\r"}, "a\r\nb \r\nc ", "a \r\n  b  \r\n  c "},
        {"backspace stops at the line start", 2, false, "", {"\b", "a", "b", "\b", "\r", "\b", "c", "\r"},
         "a\r\nc", "ab\b \b\r\n  c"},
        {"DEL is Backspace, also in the allowed set", 2, false, "abc", {"\x7f", "a", "b", "\x7f", "\r", "\x7f", "c", "\r"},
         "a\r\nc", "ab\b \b\r\n  c"},
        {"a line limit below one allows one line", 0, false, "", {"a", "\r"}, "a", "a"},
        {"Enter takes the rest of its poll", 2, false, "", {"ab\b\rc\r", "\r"}, "a\r\n", "ab\b \b\r\n  "},
        {"the allowed set applies", 1, false, "abc", {"a", "1", "b", "\r"}, "ab", "ab"},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        CallerTypes(c.keys);
        int16_t margin = 40;
        EXPECT_EQ(InputText("> ", margin, "  ", c.maxLines, c.emptyLineEnds, c.allowed), c.text);
        EXPECT_EQ(FakeSerialOutput(), "> " + c.echo);
        EXPECT_EQ(LeftUnread(), kSentinel);
    }
}

// A margin is usable only to the right of the cursor and up to column 80; anything else becomes
// 80. With the cursor in column 3, a margin of 3 leaves no room and is replaced, while 4 is the
// smallest one kept.
TEST_F(LineInputTest, InputTextCorrectsTheMargin) {
    struct Case {
        int16_t margin, corrected;
    };
    // The prompt leaves the cursor in column 3.
    const Case cases[] = {{81, 80}, {200, 80}, {2, 80}, {3, 80}, {4, 4}, {80, 80}, {-1, 80}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "margin " << c.margin);
        SetUp();
        // A single Enter is enough to return, because the call below lets an empty line end the
        // input.
        CallerTypes({"\r"});
        int16_t margin = c.margin;
        InputText("> ", margin, "", 3, true, "");
        EXPECT_EQ(margin, c.corrected);
    }
}

// A cursor sequence from the caller, echoed to the console, makes the screen
// disagree with what was typed; neither the wrap nor Backspace may then lose,
// repeat or break up any of the text.
TEST_F(LineInputTest, InputTextKeepsTheTextWhenTheScreenDisagrees) {
    struct Case {
        const char* name;
        std::vector<std::string> keys;
        // In the first case the word from "def" to "v" is 11 bytes long, with the three of the
        // cursor sequence, but covers only columns 5 to 11 on the screen. It must stay whole on
        // its line, with only "u" going to the next. In the second, five Backspaces meet three
        // stored bytes, and the two to spare must leave the line break and the "a" alone.
        std::string text;
    };
    const Case cases[] = {
        {"wrap after the cursor moved back",
         {"a", " ", "d", "e", "f", "\x1b[D", "x", "y", "z", "w", "v", "u", "\r"},
         "a def\x1b[Dxyzwv\r\nu"},
        {"backspace after the cursor moved on",
         {"a", "\r", "\x1b[5C", "\b", "\b", "\b", "\b", "\b", "b", "\r"},
         "a\r\nb"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        CallerTypes(c.keys);
        // A narrow margin lets a few keys fill the line: the prompt takes columns 1 and 2, which
        // leaves 3 to 11 for typing.
        int16_t margin = 12;
        EXPECT_EQ(InputText("> ", margin, "", 2, false, ""), c.text);
        EXPECT_EQ(LeftUnread(), kSentinel);
    }
}

}  // namespace
