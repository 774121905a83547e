// Numbers as the configuration lines hold them: read the way BASIC's VAL reads
// a text, written back as short decimal text, rounded half to even.
#include <cfloat>
#include <charconv>
#include <cmath>
#include <string>

#include "platform/platform.h"

namespace {

constexpr int kNumberDigits = 15;  // significant digits of NumberText

bool NumberIsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// Takes sign, digits, a decimal point and an exponent (E or D, either case)
// from the start of the text and stops at the first byte that does not fit.
// A value too large for a double comes out as the largest finite one of its
// sign, never as infinity; one too small comes out as 0.
double NumberValue(const std::string& text) {
    size_t i = 0;
    const size_t n = text.size();
    while (i < n && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n')) ++i;

    std::string clean;  // the number in the form from_chars reads
    bool negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';

    bool anyDigit = false;
    bool nonZero = false;
    long long scale = 0;  // decimal exponent of the first significant digit, roughly
    while (i < n && NumberIsDigit(text[i])) {
        if (text[i] != '0') nonZero = true;
        if (nonZero) ++scale;
        clean += text[i++];
        anyDigit = true;
    }
    if (i < n && text[i] == '.') {
        clean += text[i++];
        while (i < n && NumberIsDigit(text[i])) {
            if (text[i] != '0') nonZero = true;
            if (!nonZero) --scale;
            clean += text[i++];
            anyDigit = true;
        }
    }
    if (!anyDigit || !nonZero) return 0.0;

    if (i < n && (text[i] == 'E' || text[i] == 'e' || text[i] == 'D' || text[i] == 'd')) {
        size_t j = i + 1;
        bool expNegative = false;
        if (j < n && (text[j] == '+' || text[j] == '-')) expNegative = text[j++] == '-';
        if (j < n && NumberIsDigit(text[j])) {
            long long exponent = 0;
            while (j < n && NumberIsDigit(text[j])) {
                // Saturates: anything past this is out of range either way.
                if (exponent < 100000) exponent = exponent * 10 + (text[j] - '0');
                ++j;
            }
            clean += expNegative ? "e-" : "e";
            clean += std::to_string(exponent);
            scale += expNegative ? -exponent : exponent;
        }
    }

    double value = 0.0;
    auto [end, ec] =
        std::from_chars(clean.data(), clean.data() + clean.size(), value, std::chars_format::general);
    (void)end;
    if (ec == std::errc::result_out_of_range)
        value = scale > 0 ? DBL_MAX : 0.0;
    else if (ec != std::errc())
        value = 0.0;
    if (std::isinf(value)) value = DBL_MAX;
    return negative ? -value : value;
}

// Whole numbers come out without a decimal point ("9600"), fractions with a
// leading zero ("0.5"), very large or small magnitudes in exponent form.
std::string NumberText(double value) {
    if (std::isnan(value) || value == 0.0) return "0";
    if (std::isinf(value)) value = value > 0 ? DBL_MAX : -DBL_MAX;
    char buffer[64];
    auto [end, ec] =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, kNumberDigits);
    if (ec != std::errc()) return "0";
    return std::string(buffer, end);
}

double NumberRoundEven(double value) {
    if (!std::isfinite(value)) return value;
    double below = std::floor(value);
    double fraction = value - below;
    if (fraction < 0.5) return below;
    if (fraction > 0.5) return below + 1.0;
    return std::fmod(below, 2.0) == 0.0 ? below : below + 1.0;
}
