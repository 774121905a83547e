// The server side of the telnet protocol, for a caller who is a telnet
// connection. Commands and option talk stay inside this layer: the line above
// it takes the caller's keys out and puts the door's bytes in, as on any
// other line. Touches nothing of the operating system: both platforms run it.
//
// Nothing a client sends makes this layer hold more than a bounded amount:
// the line stops reading the connection while the caller's keys or the
// answers to the caller's requests wait beyond their bounds (the client is
// then held back by its own connection, as a pty's writer is by the kernel);
// a subnegotiation longer than kTelnetSubnegotiationMost is dropped whole,
// and compression is refused, so what comes is never inflated.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>

struct telnet_t;

// Most bytes the line hands to TelnetReceive at once.
constexpr std::size_t kTelnetReadMost = 4096;
// Keys waiting for the door, and answers waiting for the wire, beyond which
// the line takes nothing more off the connection.
constexpr std::size_t kTelnetKeysMost = 4096;
constexpr std::size_t kTelnetWireMost = 16384;
// Most data bytes of one subnegotiation; a longer one is dropped whole.
constexpr std::size_t kTelnetSubnegotiationMost = 16384;

enum class TelnetScan { Data, Iac, Negotiation, SubOption, Sub, SubIac };

struct TelnetState {
    telnet_t* telnet = nullptr;
    std::string keys;      // the caller's bytes, decoded, not yet taken
    std::string wire;      // bytes for the connection, not yet written
    bool afterCr = false;  // the last key was CR: a NUL or LF right after it is part of that Enter
    // Where the incoming stream stands. A subnegotiation is held here until
    // its end and only then handed to the protocol, whole, or dropped.
    TelnetScan scan = TelnetScan::Data;
    std::string sub;          // IAC SB option and data so far, escaped as sent
    std::size_t subData = 0;  // its data bytes, unescaped
    bool subDropped = false;  // too long, or compression: dropped at its end
};

// Whether this build speaks telnet: false when it was built without libtelnet.
bool TelnetAvailable();
// Starts the protocol and queues the opening requests: the door echoes and
// suppresses go-ahead (character mode), and both directions are binary.
// False when there is no memory for it.
bool TelnetStart(TelnetState& state);
void TelnetStop(TelnetState& state);
// Bytes as they came off the connection, in any pieces: keys go to
// state.keys, answers to the caller's requests to state.wire. Taking at most
// kTelnetReadMost at a time, and only while TelnetWantsInput, keeps every
// queue within the room reserved at start, so that no caller's input needs
// more memory.
void TelnetReceive(TelnetState& state, const char* bytes, std::size_t size);
// Whether the line should take more bytes off the connection: false while
// the keys wait unread or the answers unsent beyond their bounds.
bool TelnetWantsInput(const TelnetState& state);
// The door's bytes for the caller with a byte 255 among them, escaped for
// the wire by libtelnet, appended to out.
void TelnetSendEscaped(TelnetState& state, const char* bytes, std::size_t size, std::string& out);
// The door's bytes for the caller, escaped for the wire, appended to out;
// or onto state.wire. Without compression (which is always refused) the
// stream changes only at byte 255: text without one goes on as it is, which
// spares the door's many one-byte writes a trip through libtelnet each.
inline void TelnetSend(TelnetState& state, const char* bytes, std::size_t size, std::string& out) {
    if (state.telnet != nullptr && std::find(bytes, bytes + size, '\xff') == bytes + size) {
        out.append(bytes, size);
        return;
    }
    TelnetSendEscaped(state, bytes, size, out);
}
inline void TelnetSend(TelnetState& state, const std::string& bytes) {
    std::string out;
    TelnetSend(state, bytes.data(), bytes.size(), out);
    state.wire += out;
}
