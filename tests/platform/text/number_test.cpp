// Reading numbers from configuration lines, writing them back, rounding.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <string>

#include "platform/platform.h"

// Tables of inputs and expected results pin down three conversions: NumberValue from text to
// double, NumberText back to text, and NumberRoundEven to a whole number. Text that starts with no
// number reads as 0, and a number too large for a double stays finite. One test chains NumberText
// into NumberValue to show that the two agree.
TEST(NumberValue, ReadsTheNumberAtTheStartOfTheText) {
    struct Case {
        std::string text;
        double value;
    };
    // An exponent counts only when digits follow it: "3e+" is 3, while "2D3" is 2000. The last
    // literal is in two parts because \034 would be a single octal escape.
    const Case cases[] = {
        {"  -1.5e2x", -150.0},
        {"abc", 0.0},
        {"", 0.0},
        {".5", 0.5},
        {"-.5", -0.5},
        {"+7", 7.0},
        {"9600.4", 9600.4},
        {"\t\n 42", 42.0},
        {"\r42", 0.0},  // only blanks, tabs and line feeds are skipped
        {"1 2", 1.0},
        {"1.5.3", 1.5},
        {"2D3", 2000.0},
        {"2e-3", 0.002},
        {"3e", 3.0},
        {"3e+", 3.0},
        {"3ex", 3.0},
        {"-", 0.0},
        {".", 0.0},
        {"-0", 0.0},
        {"0x10", 0.0},
        {"inf", 0.0},
        {"nan", 0.0},
        {"1e-400", 0.0},
        {"0.000001e-400", 0.0},
        {std::string("12\0"
                     "34",
                     5),
         12.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("text \"" + c.text + "\"");
        EXPECT_DOUBLE_EQ(NumberValue(c.text), c.value);
    }
}

TEST(NumberValue, OutOfRangeComesOutFiniteWithItsSign) {
    const std::string huge(100000, '9');
    struct Case {
        std::string text;
        double value;
    };
    // Range is judged on the whole number: 309 alone is too large an exponent, but 0.0001e309 is
    // 1e305.
    const Case cases[] = {
        {"1e400", DBL_MAX}, {"-1e400", -DBL_MAX},          {"1D99999999999999999999", DBL_MAX},
        {huge, DBL_MAX},    {"-" + huge + ".5", -DBL_MAX}, {"0.0001e309", 1e305},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("text \"" + c.text.substr(0, 30) + "\"");
        double value = NumberValue(c.text);
        // Needed besides the next check, which allows a few units in the last place and would
        // accept infinity as DBL_MAX.
        EXPECT_TRUE(std::isfinite(value));
        EXPECT_DOUBLE_EQ(value, c.value);
    }
}

TEST(NumberText, ShortDecimalWithoutLeadingBlank) {
    struct Case {
        double value;
        std::string text;
    };
    const Case cases[] = {
        {0.0, "0"},
        {-0.0, "0"},
        {9600.0, "9600"},
        {-3.0, "-3"},
        {0.5, "0.5"},
        {-0.25, "-0.25"},
        {32767.5, "32767.5"},
        {0.1 + 0.2, "0.3"},                      // 15 digits hide the binary noise
        {999999999999999.0, "999999999999999"},  // 15 digits still in full
        {1.0 / 3.0, "0.333333333333333"},
        {1e20, "1e+20"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(NumberText(c.value), c.text);
    }
}

TEST(NumberText, ReadsBackAsTheSameNumber) {
    // These values have at most 15 significant digits, so the text loses nothing; 1.0 / 3.0 would
    // not come back closely enough.
    for (double value : {7.0, -12.75, 38400.0, 0.001, 123456.789, 1e-7, 2.5e17}) {
        SCOPED_TRACE(value);
        EXPECT_DOUBLE_EQ(NumberValue(NumberText(value)), value);
    }
}

TEST(NumberRoundEven, HalvesGoToTheEvenNeighbour) {
    struct Case {
        double value;
        double rounded;
    };
    // 546.125 * 60 is exactly 32767.5, a tie that goes to 32768. Adding 0.5 and cutting down would
    // turn 0.49999999999999994 into 1.
    const Case cases[] = {
        {2.5, 2.0},
        {3.5, 4.0},
        {0.5, 0.0},
        {1.5, 2.0},
        {-2.5, -2.0},
        {-3.5, -4.0},
        {9600.4, 9600.0},
        {9600.6, 9601.0},
        {546.125 * 60, 32768.0},
        {546.0 * 60, 32760.0},
        {0.49999999999999994, 0.0},
        {-0.4, 0.0},
        {4503599627370497.0, 4503599627370497.0},
        {1e300, 1e300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(NumberRoundEven(c.value), c.rounded);
    }
}
