// Messages for the operator, made safe to show on a terminal.
#include <cstdio>

#include "platform/internal.h"

std::string PlatformVisibleText(const std::string& message) {
    std::string visible;
    visible.reserve(message.size());
    for (unsigned char ch : message) {
        if (ch < 32 || ch == 127) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", ch);
            visible += escaped;
        } else {
            visible.push_back(static_cast<char>(ch));
        }
    }
    return visible;
}
