// The caller's charset on the open line, shared by both platforms: the
// choice (option or DOOR_CHARSET) and the keys decoded and not yet read.
#include <algorithm>
#include <cstdlib>
#include <string>

#include "platform/internal.h"
#include "platform/line/charset.h"
#include "platform/platform.h"

SerialCharsetLine SerialCharset;

namespace {

struct SerialCharsetChoice {
    bool made = false;  // by SerialSetCharset; DOOR_CHARSET is read only without it
    Charset charset = Charset::Cp437;
};
SerialCharsetChoice SerialChoice;

}  // namespace

void SerialCharsetChoose(Charset charset) { SerialChoice = {true, charset}; }

void SerialCharsetApply(Charset charset) {
    SerialCharset.setting = charset;
    SerialCharset.utf8 = charset == Charset::Utf8;
}

void SerialCharsetOpen() {
    Charset charset = SerialChoice.charset;
    if (!SerialChoice.made) {
        const char* value = std::getenv("DOOR_CHARSET");
        if (value != nullptr && *value != '\0' && !CharsetFromName(value, charset))
            PlatformErrorStop("DOOR_CHARSET is \"" + PlatformVisibleText(value) +
                              "\": the caller's charset is cp437, utf8 or auto");
    }
    SerialCharset = SerialCharsetLine{};
    SerialCharsetApply(charset);
}

void SerialCharsetForget() {
    SerialChoice = SerialCharsetChoice{};
    SerialCharset = SerialCharsetLine{};
}

void SerialCharsetIn(const std::string& bytes) {
    if (SerialCharset.utf8)
        CharsetDecode(SerialCharset.decoder, bytes.data(), bytes.size(), SerialCharset.keys);
    else
        SerialCharset.keys += bytes;
}

std::string SerialCharsetTake(int count) {
    size_t n = std::min(SerialCharset.keys.size(), static_cast<size_t>(std::max(count, 0)));
    std::string keys = SerialCharset.keys.substr(0, n);
    SerialCharset.keys.erase(0, n);
    return keys;
}
