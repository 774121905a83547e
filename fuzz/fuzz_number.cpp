// The number conversion that reads every numeric line of the configuration
// and drop files: never gives infinity or NaN,
// agrees with the C library on plain decimal numbers, and its decimal text
// and half-to-even rounding hold their promises for whatever it returns.
#include <cmath>
#include <cstring>

#include "fuzz_support.h"

namespace {

bool FuzzIsDigit(char ch) { return ch >= '0' && ch <= '9'; }

// The plain form "  -12.5" (no exponent): the C library's reading of it, or
// false when the text has an exponent or anything the plain form leaves open.
bool ModelPlainNumber(const std::string& text, double& value) {
    size_t at = 0;
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n')) ++at;
    size_t start = at;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
    size_t digits = 0;
    while (at < text.size() && FuzzIsDigit(text[at])) ++at, ++digits;
    if (at < text.size() && text[at] == '.') {
        ++at;
        while (at < text.size() && FuzzIsDigit(text[at])) ++at, ++digits;
    }
    if (at < text.size() && std::strchr("eEdD", text[at]) != nullptr && text[at] != '\0') return false;
    if (digits == 0) {
        value = 0;
        return true;
    }
    value = std::strtod(text.substr(start, at - start).c_str(), nullptr);
    return true;
}

void CheckText(double value) {
    std::string text = NumberText(value);
    FUZZ_CHECK(!text.empty() && text[0] != ' ', "decimal text empty or with a leading blank");
    double back = NumberValue(text);
    FUZZ_CHECK(std::fabs(back - value) <= std::fabs(value) * 1e-14, "decimal text does not read back");
    if (value == std::floor(value) && std::fabs(value) < 1e15)
        FUZZ_CHECK(text.find_first_not_of("-0123456789") == std::string::npos,
                   "a whole number's decimal text is not plain digits");
}

void CheckRounding(double value) {
    double rounded = NumberRoundEven(value);
    FUZZ_CHECK(std::isfinite(rounded) && rounded == std::floor(rounded), "rounding gave no whole number");
    double gap = std::fabs(rounded - value);
    FUZZ_CHECK(gap <= 0.5, "rounding moved more than a half");
    if (gap == 0.5) FUZZ_CHECK(std::fmod(rounded, 2.0) == 0, "a half did not go to the even neighbour");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);

    double value = NumberValue(text);
    FUZZ_CHECK(std::isfinite(value), "the number conversion gave infinity or NaN");
    double plain;
    if (ModelPlainNumber(text, plain)) {
        if (std::isinf(plain))
            FUZZ_CHECK(std::fabs(value) >= 1e300 && std::signbit(value) == std::signbit(plain),
                       "a huge number did not stay huge");
        else
            FUZZ_CHECK(std::fabs(value - plain) <= std::fabs(plain) * 1e-12,
                       "a plain decimal number read wrongly");
    }
    CheckText(value);
    CheckRounding(value);
    if (size >= sizeof(double)) {
        double raw;
        std::memcpy(&raw, data, sizeof raw);
        if (std::isfinite(raw)) {
            CheckText(raw);
            CheckRounding(raw);
        }
    }
    return 0;
}
