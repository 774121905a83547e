// The readers of the operator console's messages, the door's (a viewer's
// hello and keys) and the viewer's (the door's hello, description and
// frames): whatever bytes come, a reader never leaves the screen, every key
// it hands on is one whole key, and a description it accepts has the fields
// the message holds. The other way round, a screen written with the input
// as text, and a session described with pieces of it, come through their
// messages unchanged.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "platform/console/console_wire.h"
#include "platform/screen/console_model.h"

namespace {

bool FuzzSameScreen(const ConsoleModelRecord& a, const ConsoleModelRecord& b) {
    return std::memcmp(a.cells, b.cells, sizeof a.cells) == 0 && a.draw.row == b.draw.row &&
           a.draw.col == b.draw.col && a.draw.cursorVisible == b.draw.cursorVisible;
}

// Reads a stream as both sides do, checking what each reading gives.
void FuzzRead(const std::string& stream) {
    ConsoleWireDecoder decoder;
    ConsoleModelRecord model{};
    for (char c : stream) {
        ConsoleWireAction action = ConsoleWireStep(decoder, static_cast<uint8_t>(c));
        switch (action) {
            case ConsoleWireAction::Key: {
                std::string key = ConsoleWireKeyOf(decoder);
                FUZZ_CHECK(
                    key.empty() || (key.size() == 1 && key[0] != 0) || (key.size() == 2 && key[0] == 0),
                    "a key is one byte, or 0 and a scan code");
                break;
            }
            case ConsoleWireAction::Hello:
                ConsoleWireHelloOf(decoder);
                break;
            case ConsoleWireAction::Info: {
                ConsoleDoorInfo info;
                if (ConsoleParseInfo(decoder, info)) {
                    FUZZ_CHECK(info.pid >= 0, "a process id is a number");
                    FUZZ_CHECK(info.caller.size() <= 255 && info.door.size() <= 255,
                               "fields have one-byte lengths");
                }
                break;
            }
            default:
                ConsoleWireApply(decoder, action, model);
        }
        FUZZ_CHECK(model.draw.row >= 1 && model.draw.row <= kConsoleRows && model.draw.col >= 1 &&
                       model.draw.col <= kConsoleCols,
                   "the cursor stays on the screen");
        FUZZ_CHECK(decoder.kept <= sizeof decoder.payload, "a payload is kept within its buffer");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    FuzzRead(input);

    // The door's screen, written with the input, reaches a viewer as it is.
    FuzzFreshSession();
    ConsoleReset();
    ConsoleWrite(input);
    ConsoleModelRecord shown{};
    std::string frame = ConsoleWireFrame(ConsoleModel, shown, true);
    ConsoleWireDecoder decoder;
    ConsoleModelRecord viewer{};
    for (char c : frame) {
        ConsoleWireAction action = ConsoleWireStep(decoder, static_cast<uint8_t>(c));
        FUZZ_CHECK(action != ConsoleWireAction::Error, "the door's own frame reads back");
        ConsoleWireApply(decoder, action, viewer);
    }
    FUZZ_CHECK(FuzzSameScreen(viewer, ConsoleModel), "the viewer shows the door's screen");

    // A session described with pieces of the input: the listing reads the
    // same fields back, the trailing blanks of the padding aside.
    const size_t quarter = size / 4;
    ConsoleSessionFacts facts{
        input.substr(0, quarter),  input.substr(quarter, quarter), input.substr(2 * quarter, quarter),
        input.substr(3 * quarter), static_cast<int>(size),         static_cast<int>(size % 86400)};
    ConsoleDescribeSession(facts);
    std::string message = ConsoleInfoMessage(4242);
    ConsoleWireDecoder reader;
    ConsoleDoorInfo info;
    bool parsed = false;
    for (char c : message)
        if (ConsoleWireStep(reader, static_cast<uint8_t>(c)) == ConsoleWireAction::Info)
            parsed = ConsoleParseInfo(reader, info);
    FUZZ_CHECK(parsed, "the door's own description reads back");
    auto Expected = [](std::string text) {
        text.erase(text.find_last_not_of(' ') + 1);
        return text.substr(0, 255);
    };
    FUZZ_CHECK(info.pid == 4242, "the process id reads back");
    // Texts too long together for the reader's bound are cut at their ends;
    // texts that fit come back whole.
    const std::string sent[4] = {Expected(facts.node), Expected(facts.connect), Expected(facts.caller),
                                 Expected(facts.door)};
    const std::string got[4] = {info.node, info.connect, info.caller, info.door};
    bool whole = true;
    for (int i = 0; i < 4; ++i) {
        FUZZ_CHECK(sent[i].compare(0, got[i].size(), got[i]) == 0, "a field reads back, or its start does");
        whole = whole && got[i] == sent[i];
    }
    size_t total = 0;
    for (const std::string& text : sent) total += text.size();
    // What the reader takes, less the seven lengths and the short fields.
    const size_t room = kConsoleWireInfoMaxBytes - 7 - 4 - info.minutesLeft.size() - info.timeIn.size();
    FUZZ_CHECK(whole || total > room, "fields that fit read back whole");
    FUZZ_CHECK(info.minutesLeft == std::to_string(facts.minutesLeft), "the minutes read back");
    return 0;
}
