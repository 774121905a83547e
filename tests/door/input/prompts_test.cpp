// The more-prompt and the keypress prompt on the scripted platform: which key
// texts answer them, the exact bytes the caller gets, and the colours after.
#include "door/input/prompts.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "door/door.h"
#include "platform/fake/fake_platform.h"
#include "tests/support/pty_process.h"

namespace {

const std::string kEsc = "\x1b";
const std::string kReset = kEsc + "[0m";
const std::string kWhite = kEsc + "[1;37;40m";
const std::string kGrey = kEsc + "[0;37;40m";
const std::string kColourMore = kReset + "[" + kWhite + "S" + kReset + "]" + kWhite + "top, " + kReset + "[" +
                                kWhite + "ENTER" + kReset + "]" + kWhite + " for More";
const std::string kPlainMore = "[S]top, [ENTER] for More";
const std::string kMoreErase = "\r" + std::string(79, ' ') + "\r";

template <typename Call>
int ExitCodeOf(Call call) {
    try {
        call();
    } catch (const FakeExit& end) {
        return end.code;
    }
    return -1;
}

std::string RowText(int row) {
    std::string text;
    for (int col = 1; col <= kConsoleCols; ++col) text += static_cast<char>(ConsoleCharAt(row, col));
    return text;
}

class PromptsTest : public ::testing::Test {
   protected:
    void SetUp() override {
        FakeReset();
        EnterEmptyDir();
        DoorSession = DoorSessionRecord{};
        DoorSession.CrLf = "\r\n";
        DoorSession.UserName = "Jane Caller";
        DoorSession.AnsiEnabled = true;
        DoorSession.MorePrompt = kColourMore;
        DoorSession.IdleMessage = "asleep?";
        DoorSession.ComPort = 1;
        SerialOpen(kRemoteChannel, "COM1:38400,N,8,1,DT");
        DoorSession.RemoteActive = true;
        DoorSession.StartSecs = DoorSession.LastKeySecs = SessionClockSecs();
        DoorSession.MinutesLeft = 60;
        DoorSession.TimeLimitSecs = 60 * 60 + 59;
    }
    void TearDown() override {
        FakeReset();
        LeaveDir();
    }

    // Each test, and each case that starts over, works in an empty directory
    // of its own, removed at the end.
    void EnterEmptyDir() {
        if (dir_.empty()) dir_ = MakeTempDir();
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directory(dir_);
        ASSERT_EQ(chdir(dir_.c_str()), 0);
    }
    void LeaveDir() {
        ASSERT_EQ(chdir("/"), 0);
        std::filesystem::remove_all(dir_);
    }

    std::string dir_;

    // Key texts that arrive from the caller one second apart, each its own poll.
    static void CallerTypes(const std::vector<std::string>& keys) {
        int64_t at = FakeNowMs();
        for (const std::string& key : keys) FakeSerialIn(key, at += 1000);
    }
};

TEST_F(PromptsTest, OnlyEnterOrSAnswersTheMorePrompt) {
    struct Case {
        const char* name;
        std::vector<std::string> keys;
        std::string answer;
        bool local;
    };
    const Case cases[] = {
        {"Enter", {"\r"}, "\r", false},
        {"capital S", {"S"}, "S", false},
        {"small s", {"s"}, "s", false},
        {"operator's Enter", {"\r"}, "\r", true},
        {"space, N and F1 are swallowed", {" ", "N", std::string("\0\x3b", 2), "S"}, "S", false},
        {"CR LF in one poll is not Enter", {"\r\n", "s"}, "s", false},
        {"Enter with more keys is not Enter", {"\rx", "Sx", "\r"}, "\r", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        if (c.local) {
            for (const std::string& key : c.keys) FakeKey(key, FakeNowMs() + 1000);
        } else {
            CallerTypes(c.keys);
        }
        EXPECT_EQ(MorePause(), c.answer);
        EXPECT_EQ(FakeSerialOutput(), kColourMore + kMoreErase + kGrey);
        EXPECT_EQ(SerialWaiting(), 0) << "every key text up to the answer was taken";
    }
}

TEST_F(PromptsTest, MorePromptForACallerWithoutAnsi) {
    DoorSession.AnsiEnabled = false;
    CallerTypes({"\r"});
    EXPECT_EQ(MorePause(), "\r");
    EXPECT_EQ(FakeSerialOutput(), kPlainMore + kMoreErase) << "no colour sequence at all";
    EXPECT_EQ(ConsoleCursorColumn(), 1);
    EXPECT_EQ(RowText(1), std::string(80, ' ')) << "the prompt's row is blank again";
}

TEST_F(PromptsTest, PromptsPutTheColoursBack) {
    struct Case {
        const char* name;
        std::string before;
        std::string restore;
        uint8_t attribute;
    };
    const Case cases[] = {
        {"yellow on blue", kEsc + "[0;1;33;44m", kEsc + "[1;33;44m", 0x1E},
        {"blinking", kEsc + "[0;1;33;44m" + kEsc + "[5m", kEsc + "[1;33;44m" + kEsc + "[5m", 0x9E},
        {"brown on cyan", kEsc + "[0;33;46m", kEsc + "[0;33;46m", 0x36},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        PrintLocal(0, c.before);
        CallerTypes({"S"});
        MorePause();
        EXPECT_EQ(FakeSerialOutput(), kColourMore + kMoreErase + c.restore);
        EXPECT_EQ(ConsoleAttribute(), c.attribute);

        SetUp();
        PrintLocal(0, c.before);
        CallerTypes({"k"});
        WaitForKey(kGrey + "[" + kWhite + "Press a key" + kGrey + "]");
        EXPECT_EQ(ConsoleAttribute(), c.attribute);
        std::string sent = FakeSerialOutput();
        ASSERT_GE(sent.size(), c.restore.size());
        EXPECT_EQ(sent.substr(sent.size() - c.restore.size()), c.restore);
    }
}

TEST_F(PromptsTest, TypedAheadKeysDoNotAnswer) {
    for (bool typeAhead : {false, true}) {
        SCOPED_TRACE(typeAhead ? "type-ahead kept" : "type-ahead discarded");
        SetUp();
        DoorSession.TypeAhead = typeAhead;
        FakeKey("\r");
        CallerTypes({"S"});
        EXPECT_EQ(MorePause(), typeAhead ? "\r" : "S");

        SetUp();
        DoorSession.TypeAhead = typeAhead;
        FakeSerialIn("early");
        CallerTypes({"late"});
        WaitForKey("?");
        FakeAdvanceMs(2000);
        EXPECT_EQ(SerialWaiting(), typeAhead ? 4 : 0) << "the early bytes answered, or were thrown away";
    }
}

TEST_F(PromptsTest, WaitForKeyTakesAnyKeyAndBacksOverItsPrompt) {
    const std::string back13(13, '\b');
    const std::string erase13 = back13 + std::string(13, ' ') + back13;
    const std::string colourPrompt = kGrey + "[" + kWhite + "Press a key" + kGrey + "]";
    struct Case {
        const char* name;
        std::string prompt;
        std::string key;
        std::string erase;
    };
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
        if (!c.erase.empty()) {
            EXPECT_EQ(RowText(1), std::string(80, ' '));
        }
    }
}

TEST_F(PromptsTest, WaitForKeyErasesOnlyTheCursorsRow) {
    PrintText(0, std::string(69, '.'));
    CallerTypes({"x"});
    WaitForKey("[Press a key]");  // 11 characters on row 1, 2 on row 2
    std::string sent = FakeSerialOutput();
    EXPECT_EQ(sent.substr(69), "[Press a key]\b\b  \b\b" + kGrey);
    EXPECT_EQ(RowText(1), std::string(69, '.') + "[Press a ke");
    EXPECT_EQ(RowText(2), std::string(80, ' '));
}

TEST_F(PromptsTest, WaitForKeyShowsItsPromptUnchangedWithoutAnsi) {
    DoorSession.AnsiEnabled = false;
    const std::string prompt = kWhite + "go";
    CallerTypes({"x"});
    WaitForKey(prompt);
    EXPECT_EQ(FakeSerialOutput(), prompt + "\b\b  \b\b");
}

TEST_F(PromptsTest, InactivityEndsAPromptNobodyAnswers) {
    DoorSession.IdleLimitSecs = 300;
    for (int prompt = 0; prompt < 2; ++prompt) {
        SCOPED_TRACE(prompt == 0 ? "more-prompt" : "keypress prompt");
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
        DoorSession.LastKeySecs = SessionClockSecs();
        SerialOpen(kRemoteChannel, "COM1:38400,N,8,1,DT");
    }
    std::ifstream log(kErrorLogPath, std::ios::binary);
    std::stringstream text;
    text << log.rdbuf();
    std::string records = text.str();
    size_t count = 0;
    for (size_t at = records.find("Error: keyboard input timeout exceeded\r\n"); at != std::string::npos;
         at = records.find("Error: keyboard input timeout exceeded\r\n", at + 1))
        ++count;
    EXPECT_EQ(count, 2u);
}

}  // namespace
