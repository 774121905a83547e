// The telnet protocol through libtelnet: it parses commands and
// subnegotiations, escapes byte 255 and answers option requests by the table
// below (an option not in it is refused). What is left to this file is the
// Enter key: a telnet client sends it as CR NUL or CR LF, and the door's
// prompts want the one byte CR.
#include "platform/posix/telnet.h"

#include <libtelnet.h>

namespace {

constexpr char kTelnetCr = '\r';

// What the door does: it echoes the caller's keys itself, never sends
// go-ahead, and takes and sends all 256 byte values. Nothing else is agreed to.
const telnet_telopt_t kTelnetOptions[] = {
    {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {-1, 0, 0},
};

void TelnetKeys(TelnetState& state, const char* bytes, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
        char byte = bytes[i];
        bool endOfEnter = state.afterCr && (byte == '\0' || byte == '\n');
        state.afterCr = byte == kTelnetCr;
        if (!endOfEnter) state.keys += byte;
    }
}

// libtelnet's event handler. Commands (NOP, AYT, window size, terminal type
// and the rest) are dropped; option answers have already been queued by
// libtelnet through the send events.
void TelnetOnEvent(telnet_t*, telnet_event_t* event, void* user) {
    TelnetState& state = *static_cast<TelnetState*>(user);
    switch (event->type) {
        case TELNET_EV_DATA:
            TelnetKeys(state, event->data.buffer, event->data.size);
            break;
        case TELNET_EV_SEND:
            state.wire.append(event->data.buffer, event->data.size);
            break;
        default:
            break;
    }
}

}  // namespace

bool TelnetAvailable() { return true; }

bool TelnetStart(TelnetState& state) {
    TelnetStop(state);
    state.telnet = telnet_init(kTelnetOptions, TelnetOnEvent, 0, &state);
    if (state.telnet == nullptr) return false;
    telnet_negotiate(state.telnet, TELNET_WILL, TELNET_TELOPT_ECHO);
    telnet_negotiate(state.telnet, TELNET_WILL, TELNET_TELOPT_SGA);
    telnet_negotiate(state.telnet, TELNET_WILL, TELNET_TELOPT_BINARY);
    telnet_negotiate(state.telnet, TELNET_DO, TELNET_TELOPT_BINARY);
    return true;
}

void TelnetStop(TelnetState& state) {
    if (state.telnet != nullptr) telnet_free(state.telnet);
    state = TelnetState{};
}

void TelnetReceive(TelnetState& state, const char* bytes, std::size_t size) {
    if (size > 0 && state.telnet != nullptr) telnet_recv(state.telnet, bytes, size);
}

void TelnetSend(TelnetState& state, const std::string& bytes) {
    if (!bytes.empty() && state.telnet != nullptr) telnet_send(state.telnet, bytes.data(), bytes.size());
}
