// A caller typing a message never gets a line past the right margin the door
// asked for, however long the word being typed: the word wrap moves a word
// to the next line only when it fits there after the prefix. Found by the
// line-input fuzz target; fails while a word that does not fit is moved
// anyway.
#include <gtest/gtest.h>

#include "door/door.h"
#include "platform/fake/fake_platform.h"

namespace {

struct WrapCase {
    const char* name;
    std::string prompt, prefix;
    int16_t margin;
    int16_t maxLines;
    std::string keys;  // typed one by one, Enter keys end the input
};

TEST(InputLimitsTest, NoLineRunsPastTheMargin) {
    const std::vector<WrapCase> cases = {
        // A long word from the start of an unprompted first line would land
        // two columns further right after the prefix.
        {"long word, no prompt", "", "  ", 40, 2, " " + std::string(38, 'w') + "xyz\r\r\r"},
        {"long word, third line", "", "  ", 40, 3, " " + std::string(38, 'w') + "xyz\r\r\r"},
        {"web address on an unprompted line", "", "    ", 60, 3,
         "a http://example.invalid/a/very/long/path/to/the/index-page.html ok\r\r\r"},
        {"prefix wider than the prompt", "> ", "      ", 30, 4, " abcdefghijklmnopqrstuvwxyz01 end\r\r\r\r"},
    };
    for (const WrapCase& c : cases) {
        SCOPED_TRACE(c.name);
        FakeReset();
        DoorSession = DoorSessionRecord{};
        ApplyLocalDefaults();
        StartClock();
        ClearScreen();
        int64_t at = FakeNowMs();
        for (char key : c.keys) FakeKey(std::string(1, key), at += 10);
        int16_t margin = c.margin;
        std::string text;
        try {
            text = InputText(c.prompt, margin, c.prefix, c.maxLines, false, "");
        } catch (const FakeExit&) {
            FAIL() << "the input did not end on its Enter keys";
        }
        int start = 1 + static_cast<int>(c.prompt.size());
        size_t from = 0;
        for (int line = 1;; ++line) {
            size_t end = text.find("\r\n", from);
            std::string piece = text.substr(from, end == std::string::npos ? std::string::npos : end - from);
            EXPECT_LE(start + static_cast<int>(piece.size()) - 1, c.margin)
                << "line " << line << " \"" << piece << "\" runs past the margin";
            if (end == std::string::npos) break;
            from = end + 2;
            start = 1 + static_cast<int>(c.prefix.size());
        }
        for (int row = 1; row <= 23; ++row) {
            std::string beyond;
            for (int col = c.margin + 1; col <= kConsoleCols; ++col)
                beyond += static_cast<char>(ConsoleCharAt(row, col));
            EXPECT_EQ(beyond.find_first_not_of(' '), std::string::npos)
                << "echo past the margin on row " << row;
        }
    }
}

}  // namespace
