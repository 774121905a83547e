// The more-prompt and the keypress prompt on the scripted platform: which key
// texts answer them, the exact bytes the caller gets, and the colours after.
#include "door/input/prompts.h"

#include <gtest/gtest.h>

#include "door/door.h"
#include "platform/fake/fake_platform.h"
#include "tests/support/caller_texts.h"
#include "tests/support/console_text.h"
#include "tests/support/files_text.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/session_fixture.h"

namespace {

// Runs MorePause, WaitForKey, InputLine and InputText against a fake platform: a test schedules
// keys and line stalls at clock times, calls the prompt, then compares the bytes sent to the
// caller and the state of the operator's console. The prompts take their settings from the shared
// DoorSession, which SetUp fills. Loops that need a fresh session for a case call SetUp again,
// because sent bytes would otherwise add up from one case to the next. Keys have to be scheduled
// before the prompt is called, since the call returns only once it is answered.
class PromptsTest : public ScratchDirTest {
   protected:
    void SetUp() override {
        FakeReset();
        EnterEmptyDir();
        StartRemoteSession(1);
        DoorSession.AnsiEnabled = true;
        DoorSession.MorePrompt = kColourMore;
        DoorSession.IdleMessage = "asleep?";
        // The session starts now with 60 minutes, far more than the longest wait below (two rounds
        // of about 300 seconds), so running out of time cannot end a prompt first.
        StartSessionClock(SessionClockSecs(), 60);
    }
    void TearDown() override {
        FakeReset();
        LeaveDir();
    }
};

TEST_F(PromptsTest, OnlyEnterOrSAnswersTheMorePrompt) {
    struct Case {
        const char* name;
        std::vector<std::string> keys;
        std::string answer;
        bool local;
    };
    // Key texts that contain a zero byte are built with an explicit length; from a plain literal
    // the string would stop at the zero and be empty.
    const Case cases[] = {
        {"Enter", {"\r"}, "\r", false},
        {"capital S", {"S"}, "S", false},
        {"small s", {"s"}, "s", false},
        {"operator's Enter", {"\r"}, "\r", true},
        {"space, N and F1 are swallowed", {" ", "N", std::string("\0\x3b", 2), "S"}, "S", false},
        // Keys that arrive together are taken in order; the first Enter or S
        // answers and the rest of the poll is dropped.
        {"CR LF in one poll is Enter", {"\r\n"}, "\r", false},
        {"S and Enter in one poll", {"S\r"}, "S", false},
        {"two quick Enters", {"\r\r"}, "\r", false},
        {"x, blank, S in one poll", {"x S"}, "S", false},
        {"Enter after other keys", {"ab\rx"}, "\r", false},
        // A key of several bytes is one key: its S or CR answers nothing.
        {"F4 (ESC O S) is not S", {"\x1bOS", "\r"}, "\r", false},
        {"a cursor key then s",
         {"\x1b[A"
          "s"},
         "s",
         false},
        {"operator's Delete (0, 83) is not S", {std::string("\0S", 2), "\r"}, "\r", true},
        {"operator's Alt-F3 (0, 106) then s in one poll", {std::string("\0js", 3)}, "s", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        if (c.local) {
            // The operator's keys come due one second from now. A key already waiting would count
            // as typed ahead and be discarded before the prompt reads.
            for (const std::string& key : c.keys) FakeKey(key, FakeNowMs() + 1000);
        } else {
            CallerTypes(c.keys);
        }
        EXPECT_EQ(MorePause(), c.answer);
        // The whole output is compared, so an echo of a swallowed key or of the answer itself
        // would fail here.
        EXPECT_EQ(FakeSerialOutput(), kColourMore + kMoreErase + kGrey);
        EXPECT_EQ(SerialWaiting(), 0) << "every key text up to the answer was taken";
    }
}

TEST_F(PromptsTest, MorePromptForACallerWithoutAnsi) {
    DoorSession.AnsiEnabled = false;
    CallerTypes({"\r"});
    EXPECT_EQ(MorePause(), "\r");
    // With ANSI on, kGrey follows the erase; here the output has to stop at the erase.
    EXPECT_EQ(FakeSerialOutput(), kPlainMore + kMoreErase) << "no colour sequence at all";
    EXPECT_EQ(ConsoleCursorColumn(), 1);
    EXPECT_EQ(ConsoleRowText(1), std::string(80, ' ')) << "the prompt's row is blank again";
}

TEST_F(PromptsTest, PromptsPutTheColoursBack) {
    struct Case {
        const char* name;
        std::string before;
        std::string restore;
        uint8_t attribute;
    };
    // The attribute byte holds the background in bits 4 to 6, blink in bit 7 and the foreground
    // below. Yellow on blue is 1 * 16 + 14 = 0x1E, and blinking adds 0x80 to give 0x9E. Brown has
    // no bright bit, so its restore begins with 0 to switch brightness off, while the bright cases
    // need only 1.
    const Case cases[] = {
        {"yellow on blue", kEsc + "[0;1;33;44m", kEsc + "[1;33;44m", 0x1E},
        {"blinking", kEsc + "[0;1;33;44m" + kEsc + "[5m", kEsc + "[1;33;44m" + kEsc + "[5m", 0x9E},
        {"brown on cyan", kEsc + "[0;33;46m", kEsc + "[0;33;46m", 0x36},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        // PrintLocal colours the console without sending anything, so the caller's output holds
        // just what the prompt itself sends.
        PrintLocal(0, c.before);
        CallerTypes({"S"});
        MorePause();
        EXPECT_EQ(FakeSerialOutput(), kColourMore + kMoreErase + c.restore);
        EXPECT_EQ(ConsoleAttribute(), c.attribute);

        // The keypress prompt gets its own fresh session; otherwise the more-prompt's bytes would
        // still be in the output.
        SetUp();
        PrintLocal(0, c.before);
        CallerTypes({"k"});
        WaitForKey(kGrey + "[" + kWhite + "Press a key" + kGrey + "]");
        EXPECT_EQ(ConsoleAttribute(), c.attribute);
        std::string sent = FakeSerialOutput();
        // Stops the test on a short output, where the unsigned subtraction below would wrap round.
        ASSERT_GE(sent.size(), c.restore.size());
        EXPECT_EQ(sent.substr(sent.size() - c.restore.size()), c.restore);
    }
}

TEST_F(PromptsTest, TypedAheadKeysDoNotAnswer) {
    for (bool typeAhead : {false, true}) {
        SCOPED_TRACE(typeAhead ? "type-ahead kept" : "type-ahead discarded");
        SetUp();
        DoorSession.TypeAhead = typeAhead;
        // This Enter is waiting before the prompt appears, while the caller's S comes later. The
        // answer therefore tells which of the two was read.
        FakeKey("\r");
        CallerTypes({"S"});
        EXPECT_EQ(MorePause(), typeAhead ? "\r" : "S");

        SetUp();
        DoorSession.TypeAhead = typeAhead;
        FakeSerialIn("early");
        CallerTypes({"late"});
        WaitForKey("?");
        FakeAdvanceMs(2000);
        // With type-ahead kept, "early" answers as one burst and the 4 bytes of "late" stay
        // unread. With it discarded, "late" has to answer and nothing is left.
        EXPECT_EQ(SerialWaiting(), typeAhead ? 4 : 0) << "the early bytes answered, or were thrown away";
    }
}

// A reply sent the moment the prompt reaches the caller is no type-ahead:
// the caller's line holds the prompt back a while (a slow or busy reader),
// and the key comes in just as the line takes the prompt's last byte.
TEST_F(PromptsTest, AKeySentAsThePromptArrivesAnswersIt) {
    for (bool blocks : {false, true}) {
        SCOPED_TRACE(blocks ? "output in blocks" : "output byte by byte");
        SetUp();
        if (blocks) FakeSerialBlocks(64);
        // The stall ends and the key arrives at the same millisecond, 700 ms from now. A prompt
        // that discarded waiting input after its last byte had gone out would lose the key.
        int64_t arrives = FakeNowMs() + 700;
        FakeSerialStall(FakeNowMs(), arrives);
        FakeSerialIn("S", arrives);
        EXPECT_EQ(MorePause(), "S");
        EXPECT_LT(FakeNowMs(), arrives + 1000) << "the reply was thrown away and the prompt waited on";

        SetUp();
        if (blocks) FakeSerialBlocks(64);
        arrives = FakeNowMs() + 700;
        FakeSerialStall(FakeNowMs(), arrives);
        FakeSerialIn("k", arrives);
        // A second key five seconds on ends the wait even if "k" was lost, so the time check below
        // fails instead of the test waiting on.
        FakeSerialIn("late", arrives + 5000);
        WaitForKey("[Press a key]");
        EXPECT_EQ(SerialWaiting(), 0) << "the reply did not answer the prompt";
        EXPECT_LT(FakeNowMs(), arrives + 5000);
    }
}

TEST_F(PromptsTest, WaitForKeyTakesAnyKeyAndBacksOverItsPrompt) {
    // "[Press a key]" is 13 visible characters. The erase steps back over them, writes 13 blanks
    // and steps back again, which leaves the cursor where the prompt began.
    const std::string back13(13, '\b');
    const std::string erase13 = back13 + std::string(13, ' ') + back13;
    const std::string colourPrompt = kGrey + "[" + kWhite + "Press a key" + kGrey + "]";
    struct Case {
        const char* name;
        std::string prompt;
        std::string key;
        std::string erase;
    };
    // Colour sequences take bytes but no columns, so the colour prompt is backed over by 13 as
    // well. After a prompt that ends in CR LF the cursor is already in column 1 of the next row,
    // so there is nothing to back over.
    const Case cases[] = {
        {"plain prompt, ordinary key", "[Press a key]", "x", erase13},
        {"colour prompt counts visible characters", colourPrompt, "x", erase13},
        {"extended key", "[Press a key]", std::string("\0\x48", 2), erase13},
        {"burst of bytes", "[Press a key]", "abc", erase13},
        {"prompt ending in a line end", "Press a key\r\n", "x", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        CallerTypes({c.key});
        WaitForKey(c.prompt);
        EXPECT_EQ(FakeSerialOutput(), c.prompt + c.erase + kGrey);
        // The prompt that ends its line stays on the screen, so its row is not expected to be
        // blank.
        if (!c.erase.empty()) {
            EXPECT_EQ(ConsoleRowText(1), std::string(80, ' '));
        }
    }
}

TEST_F(PromptsTest, WaitForKeyErasesOnlyTheCursorsRow) {
    PrintText(0, std::string(69, '.'));
    CallerTypes({"x"});
    WaitForKey("[Press a key]");  // 11 characters on row 1, 2 on row 2
    std::string sent = FakeSerialOutput();
    // Skips the 69 dots. Two backspaces go out instead of 13, because backing up ends at column 1
    // of the second row; "[Press a ke" stays on the first.
    EXPECT_EQ(sent.substr(69), "[Press a key]\b\b  \b\b" + kGrey);
    EXPECT_EQ(ConsoleRowText(1), std::string(69, '.') + "[Press a ke");
    EXPECT_EQ(ConsoleRowText(2), std::string(80, ' '));
}

TEST_F(PromptsTest, WaitForKeyShowsItsPromptUnchangedWithoutAnsi) {
    DoorSession.AnsiEnabled = false;
    const std::string prompt = kWhite + "go";
    CallerTypes({"x"});
    WaitForKey(prompt);
    // Only the two letters of "go" count for the erase, though the prompt carries a colour
    // sequence too. No colour is put back afterwards, as ANSI is off.
    EXPECT_EQ(FakeSerialOutput(), prompt + "\b\b  \b\b");
}

TEST_F(PromptsTest, InactivityEndsAPromptNobodyAnswers) {
    DoorSession.IdleLimitSecs = 300;
    for (int prompt = 0; prompt < 2; ++prompt) {
        SCOPED_TRACE(prompt == 0 ? "more-prompt" : "keypress prompt");
        // 299 of the 300 seconds pass before the prompt is shown, so the limit is reached while it
        // waits.
        FakeAdvanceMs(299000);  // not yet idle as the prompt appears
        EXPECT_EQ(ExitCodeOf([prompt] {
                      if (prompt == 0)
                          MorePause();
                      else
                          WaitForKey("[Press a key]");
                  }),
                  0);
        std::string sent = FakeSerialOutput();
        EXPECT_EQ(sent.substr(sent.size() - 7), "asleep?");
        // Both rounds share one session and one error log. Without a new last-key time, the next
        // 299 seconds would add to the old ones and pass the limit before the second prompt is
        // shown.
        DoorSession.LastKeySecs = SessionClockSecs();
        SerialOpen(kRemoteChannel, "COM1:38400,N,8,1,DT");
    }
    std::string records = ReadWholeFile(kErrorLogPath);
    size_t count = 0;
    for (size_t at = records.find("Error: keyboard input timeout exceeded\r\n"); at != std::string::npos;
         at = records.find("Error: keyboard input timeout exceeded\r\n", at + 1))
        ++count;
    // One record for each of the two prompts.
    EXPECT_EQ(count, 2u);
}

// Output goes out in blocks; a prompt that would not fit in what is left of
// the block goes out whole in the next write, never split across two, on a
// line that takes it at once and on one whose reader is stopped meanwhile.
TEST_F(PromptsTest, EachPromptReachesTheCallerInOneWrite) {
    // 47 bytes, which is more than a whole 16-byte block and not just more than the 6 bytes left
    // in it. Keeping it together therefore takes a write larger than the block.
    const std::string prompt = "\x1b[1;33mPick a bulletin, or Enter to leave:\x1b[0m ";
    struct Case {
        const char* name;
        void (*ask)(const std::string& prompt);
    };
    const Case cases[] = {
        {"more-prompt",
         [](const std::string& text) {
             // MorePause takes no text, so the prompt is handed over through the session setting.
             DoorSession.MorePrompt = text;
             MorePause();
         }},
        {"keypress prompt", [](const std::string& text) { WaitForKey(text); }},
        {"line input",
         [](const std::string& text) {
             int16_t length = 10, mode = 1;
             InputLine(text, length, mode, "", "");
         }},
        {"text input",
         [](const std::string& text) {
             int16_t margin = 79;
             InputText(text, margin, "", 1, true, "");
         }},
    };
    for (bool stalled : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (stalled ? ", reader stopped" : ""));
            SetUp();
            FakeSerialBlocks(16);
            if (stalled) FakeSerialStall(FakeNowMs(), FakeNowMs() + 500);
            PrintText(0, "0123456789");  // the block has room for 6 bytes more
            // A single Enter answers all four kinds of prompt.
            CallerTypes({"\r"});
            c.ask(prompt);
            bool whole = false;
            // Looks for one write that contains the full prompt; other bytes may share that write.
            for (const FakeSerialWriteRecord& write : FakeSerialWrites())
                whole = whole || write.bytes.find(prompt) != std::string::npos;
            EXPECT_TRUE(whole) << "the prompt was split: " << FakeSerialOutput();
            // Position 0 means that the ten digits came first and the prompt followed them
            // directly.
            EXPECT_EQ(FakeSerialOutput().find("0123456789" + prompt), 0u) << "bytes changed or out of order";
        }
    }
}

}  // namespace
