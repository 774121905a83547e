// The telnet protocol through libtelnet: it parses commands and
// subnegotiations, escapes byte 255 and answers option requests by the table
// below (an option not in it is refused). What is left to this file is the
// Enter key (a telnet client sends it as CR NUL or CR LF, and the door's
// prompts want the one byte CR) and the bounds: libtelnet would pass the rest
// of a subnegotiation longer than its buffer on as data, and would inflate
// whatever follows a client's start of compression, so subnegotiations are
// taken apart here first and reach libtelnet only whole and within bounds.
#include "platform/line/telnet.h"

#include <libtelnet.h>

#include <new>

namespace {

constexpr char kTelnetCr = '\r';
constexpr unsigned char kTelnetIac = TELNET_IAC;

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

// A subnegotiation has ended: handed to libtelnet whole, or dropped.
void TelnetEndSub(TelnetState& state) {
    if (!state.subDropped) {
        state.sub += static_cast<char>(TELNET_IAC);
        state.sub += static_cast<char>(TELNET_SE);
        telnet_recv(state.telnet, state.sub.data(), state.sub.size());
    }
    state.sub.clear();
    state.subData = 0;
    state.subDropped = false;
}

// One data byte of a subnegotiation, kept in its escaped form.
void TelnetSubByte(TelnetState& state, unsigned char byte) {
    if (state.subDropped) return;
    if (state.subData == kTelnetSubnegotiationMost) {
        state.subDropped = true;
        state.sub.clear();
        return;
    }
    ++state.subData;
    if (byte == kTelnetIac) state.sub += static_cast<char>(byte);
    state.sub += static_cast<char>(byte);
}

bool TelnetIsNegotiation(unsigned char byte) { return byte >= TELNET_WILL && byte <= TELNET_DONT; }

}  // namespace

bool TelnetAvailable() { return true; }

bool TelnetStart(TelnetState& state) {
    TelnetStop(state);
    // The room every queue may need, taken now: no caller's input asks for
    // more. A read adds at most a key per byte, and an answer of three bytes
    // per request, one of them begun in the read before.
    try {
        state.keys.reserve(kTelnetKeysMost + kTelnetReadMost);
        state.wire.reserve(kTelnetWireMost + kTelnetReadMost + 2);
        state.sub.reserve(2 * kTelnetSubnegotiationMost + 8);
    } catch (const std::bad_alloc&) {
        state = TelnetState{};
        return false;
    }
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

namespace {

bool TelnetInSub(TelnetScan scan) {
    return scan == TelnetScan::SubOption || scan == TelnetScan::Sub || scan == TelnetScan::SubIac;
}

// A byte outside subnegotiations, at i; run is where the bytes not yet
// handed to libtelnet start. They go on in runs; an IAC is held until the
// byte after it shows whether a subnegotiation starts.
void TelnetScanOutside(TelnetState& state, const char* bytes, std::size_t i, std::size_t& run) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    switch (state.scan) {
        case TelnetScan::Data:
            if (byte == kTelnetIac) {
                if (i > run) telnet_recv(state.telnet, bytes + run, i - run);
                run = i + 1;
                state.scan = TelnetScan::Iac;
            }
            break;
        case TelnetScan::Iac:
            if (byte == TELNET_SB) {
                state.sub.assign({static_cast<char>(TELNET_IAC), static_cast<char>(TELNET_SB)});
                state.scan = TelnetScan::SubOption;
                run = i + 1;
            } else {
                const char iac = static_cast<char>(TELNET_IAC);
                telnet_recv(state.telnet, &iac, 1);
                run = i;
                state.scan = TelnetIsNegotiation(byte) ? TelnetScan::Negotiation : TelnetScan::Data;
            }
            break;
        case TelnetScan::Negotiation:  // the option byte, whatever it is
            state.scan = TelnetScan::Data;
            break;
        default:
            break;
    }
}

// A byte inside a subnegotiation, at i; true when it ended the
// subnegotiation as a command of its own, to be scanned again after an IAC.
bool TelnetScanSub(TelnetState& state, unsigned char byte, std::size_t i, std::size_t& run) {
    run = i + 1;
    switch (state.scan) {
        case TelnetScan::SubOption:
            state.sub += static_cast<char>(byte);
            // A client starting to compress what it sends: refused, and
            // nothing of it is ever inflated.
            state.subDropped = byte == TELNET_TELOPT_COMPRESS2;
            state.scan = TelnetScan::Sub;
            return false;
        case TelnetScan::Sub:
            if (byte == kTelnetIac)
                state.scan = TelnetScan::SubIac;
            else
                TelnetSubByte(state, byte);
            return false;
        case TelnetScan::SubIac:
            if (byte == kTelnetIac) {
                TelnetSubByte(state, byte);
                state.scan = TelnetScan::Sub;
                return false;
            }
            // IAC SE ends it; any other command ends it too and is then
            // taken as a command of its own, as libtelnet does.
            TelnetEndSub(state);
            state.scan = TelnetScan::Data;
            if (byte == TELNET_SE) return false;
            state.scan = TelnetScan::Iac;
            run = i;
            return true;
        default:
            return false;
    }
}

}  // namespace

void TelnetReceive(TelnetState& state, const char* bytes, std::size_t size) {
    if (size == 0 || state.telnet == nullptr) return;
    std::size_t run = 0;  // start of the bytes not yet handed on
    std::size_t i = 0;
    while (i < size) {
        bool again = false;
        if (TelnetInSub(state.scan))
            again = TelnetScanSub(state, static_cast<unsigned char>(bytes[i]), i, run);
        else
            TelnetScanOutside(state, bytes, i, run);
        if (!again) ++i;
    }
    if (size > run && (state.scan == TelnetScan::Data || state.scan == TelnetScan::Negotiation))
        telnet_recv(state.telnet, bytes + run, size - run);
}

bool TelnetWantsInput(const TelnetState& state) {
    return state.keys.size() < kTelnetKeysMost && state.wire.size() < kTelnetWireMost;
}

void TelnetSendEscaped(TelnetState& state, const char* bytes, std::size_t size, std::string& out) {
    if (size == 0 || state.telnet == nullptr) return;
    // libtelnet puts what it sends behind any answers waiting in the queue.
    const std::size_t answers = state.wire.size();
    telnet_send(state.telnet, bytes, size);
    out.append(state.wire, answers, std::string::npos);
    state.wire.resize(answers);
}
