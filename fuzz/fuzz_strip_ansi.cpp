// StripAnsi over arbitrary text, against a plain model of the recognition the
// paging prompt relies on: ESC "[" parameter bytes (digits ? = ;) and a final
// letter form a sequence, which is dropped; a byte that breaks a sequence
// shows with what was collected; a sequence unfinished at the end is dropped.
// A run of parameter bytes longer than the interpreter collects breaks the
// sequence like any other byte.
#include "fuzz_support.h"

namespace {

// The interpreter's cap on a collected sequence, ESC and "[" included.
constexpr size_t kModelMaxPending = 64;

bool FuzzIsFinal(unsigned char ch) { return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z'); }
bool FuzzIsParameter(unsigned char ch) {
    return (ch >= '0' && ch <= '9') || ch == '?' || ch == '=' || ch == ';';
}

std::string ModelStripAnsi(const std::string& text) {
    enum { kText, kEsc, kSequence } state = kText;
    std::string out, pending;
    for (unsigned char ch : text) {
        switch (state) {
            case kText:
                if (ch == 27) {
                    pending.assign(1, '\x1b');
                    state = kEsc;
                } else {
                    out += static_cast<char>(ch);
                }
                break;
            case kEsc:
                if (ch == '[') {
                    pending += '[';
                    state = kSequence;
                } else if (ch == 27) {
                    out += '\x1b';
                } else {
                    out += pending;
                    out += static_cast<char>(ch);
                    pending.clear();
                    state = kText;
                }
                break;
            case kSequence:
                if (FuzzIsFinal(ch)) {
                    pending.clear();
                    state = kText;
                } else if (FuzzIsParameter(ch) && pending.size() < kModelMaxPending) {
                    pending += static_cast<char>(ch);
                } else {
                    out += pending;
                    out += static_cast<char>(ch);
                    pending.clear();
                    state = kText;
                }
                break;
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    DoorSession = DoorSessionRecord{};
    std::string stripped = StripAnsi(text);
    FUZZ_CHECK(stripped == ModelStripAnsi(text), "StripAnsi differs from the recognition rules");
    FUZZ_CHECK(DoorSession.AnsiParseState == 0 && DoorSession.AnsiPending.empty(),
               "StripAnsi touched the console interpreter's state");
    return 0;
}
