// Messages made safe to show: what a terminal reading UTF-8 (standard error,
// the system log) and one reading the PC charset (error.log) get of a text
// holding controls.
#include <gtest/gtest.h>

#include <string>

#include "platform/platform.h"

namespace {

TEST(MessageTextTest, ControlBytesAreWrittenAsHexForEachReader) {
    struct Case {
        const char* name;
        std::string text, utf8, pc;
    } cases[] = {
        {"plain", "Jane Caller", "Jane Caller", "Jane Caller"},
        {"escape and SGR", "A\x1b[31mB", "A\\x1b[31mB", "A\\x1b[31mB"},
        {"OSC title", "\x1b]0;owned\x07x", "\\x1b]0;owned\\x07x", "\\x1b]0;owned\\x07x"},
        {"backspaces, line feed, DEL", "ab\b\b\nc\x7f", "ab\\x08\\x08\\x0ac\\x7f", "ab\\x08\\x08\\x0ac\\x7f"},
        {"8-bit CSI",
         "a\x9b"
         "2Jb",
         "a\\x9b2Jb",
         "a\x9b"
         "2Jb"},
        {"PC letters 0x80-0x9f",
         "\x80"
         "elik \x9a",
         "\\x80elik \\x9a",
         "\x80"
         "elik \x9a"},
        {"U+009B in UTF-8",
         "a\xc2\x9b"
         "2J",
         "a\\xc2\\x9b2J",
         "a\xc2\x9b"
         "2J"},
        {"U+0085 in UTF-8", "\xc2\x85", "\\xc2\\x85", "\xc2\x85"},
        {"UTF-8 letters whose bytes run 0x80-0x9f", "\xc4\x81 \xe2\x80\x94 \xf0\x9f\x98\x80",
         "\xc4\x81 \xe2\x80\x94 \xf0\x9f\x98\x80", "\xc4\x81 \xe2\x80\x94 \xf0\x9f\x98\x80"},
        {"U+00A0 and on are text", "\xc2\xa0\xc3\xa9", "\xc2\xa0\xc3\xa9", "\xc2\xa0\xc3\xa9"},
        {"overlong and cut sequences", "\xc0\x9b \xe2\x80", "\xc0\\x9b \xe2\\x80", "\xc0\x9b \xe2\x80"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PlatformVisibleText(c.text), c.utf8);
        EXPECT_EQ(PlatformVisibleText(c.text, TextReader::PcCharset), c.pc);
    }
}

// A usage or a report at standard output keeps its lines and columns; every
// other control is written as for a one-line message.
TEST(MessageTextTest, TextInLinesKeepsLineFeedsAndTabsOnly) {
    struct Case {
        const char* name;
        std::string text, shown;
    } cases[] = {
        {"lines and tabs", "Usage:\n\tbulletin\n", "Usage:\n\tbulletin\n"},
        {"carriage return and escape", "a\r\x1b[2Jb\n", "a\\x0d\\x1b[2Jb\n"},
        {"8-bit CSI",
         "a\x9b"
         "2J\n",
         "a\\x9b2J\n"},
        {"UTF-8 letters", "caf\xc3\xa9\n", "caf\xc3\xa9\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PlatformVisibleText(c.text, TextReader::Utf8, TextLayout::Lines), c.shown);
    }
}

}  // namespace
