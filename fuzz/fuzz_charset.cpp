// The caller's charset: whatever a caller's terminal sends, cut wherever the
// fuzzer says, decodes as it does whole, at most one PC byte per byte sent,
// and never turns a character into a control byte; the door's bytes sent to
// a UTF-8 caller come back as the same bytes; and the probe's reading of the
// terminal's answers does not depend on how they were cut.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "platform/line/charset.h"

namespace {

std::string FuzzDecode(const std::string& sent, size_t cut) {
    CharsetDecoder decoder;
    std::string out;
    CharsetDecode(decoder, sent.data(), cut, out);
    CharsetDecode(decoder, sent.data() + cut, sent.size() - cut, out);
    return out;
}

size_t FuzzAsciiKeys(const std::string& text) {
    size_t count = 0;
    for (char ch : text)
        if (static_cast<uint8_t>(ch) < 0x80 && ch != '?') ++count;
    return count;
}

// What a door byte is once it has been to a UTF-8 caller and back: the form
// feed brings its clearing with it, the glyphs of control bytes and of 127
// are no keys, and 255 is drawn as a blank.
std::string FuzzRoundTrip(uint8_t b) {
    if (b == '\f') return kCharsetFormFeed;
    if ((b >= 1 && b <= 6) || (b >= 14 && b <= 26) || b == 127) return "?";
    if (b == 255) return " ";
    return std::string(1, static_cast<char>(b));
}

CharsetProbe FuzzProbe(const std::string& answers, size_t cut) {
    CharsetProbe probe;
    CharsetProbeTake(probe, answers.substr(0, cut));
    CharsetProbeTake(probe, answers.substr(cut));
    CharsetProbeFinish(probe);
    return probe;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const size_t cut = data[0] % size;
    const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
    const size_t at = cut < input.size() ? cut : input.size();

    const std::string whole = FuzzDecode(input, 0);
    FUZZ_CHECK(FuzzDecode(input, at) == whole, "a cut changes the decoded keys");
    FUZZ_CHECK(whole.size() <= input.size(), "more keys than bytes sent");
    FUZZ_CHECK(FuzzAsciiKeys(whole) == FuzzAsciiKeys(input), "a character became an ASCII key");

    std::string wire, expected;
    CharsetEncode(input, wire);
    for (char ch : input) expected += FuzzRoundTrip(static_cast<uint8_t>(ch));
    FUZZ_CHECK(FuzzDecode(wire, wire.empty() ? 0 : data[0] % wire.size()) == expected,
               "the door's bytes do not come back from a UTF-8 caller");

    const CharsetProbe probe = FuzzProbe(input, at), once = FuzzProbe(input, 0);
    FUZZ_CHECK(probe.keys == once.keys && probe.reports == once.reports, "a cut changes the probe's reading");
    FUZZ_CHECK(probe.keys.size() + static_cast<size_t>(probe.reports) * 6 <= input.size(),
               "the probe kept more than it was sent");
    return 0;
}
