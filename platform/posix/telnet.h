// The server side of the telnet protocol, for a caller who is a telnet
// connection. Commands and option talk stay inside this layer: the line above
// it takes the caller's keys out and puts the door's bytes in, as on any
// other line. Internal to the POSIX platform.
#pragma once

#include <cstddef>
#include <string>

struct telnet_t;

struct TelnetState {
    telnet_t* telnet = nullptr;
    std::string keys;      // the caller's bytes, decoded, not yet taken
    std::string wire;      // bytes for the connection, not yet written
    bool afterCr = false;  // the last key was CR: a NUL or LF right after it is part of that Enter
};

// Whether this build speaks telnet: false when it was built without libtelnet.
bool TelnetAvailable();
// Starts the protocol and queues the opening requests: the door echoes and
// suppresses go-ahead (character mode), and both directions are binary.
// False when there is no memory for it.
bool TelnetStart(TelnetState& state);
void TelnetStop(TelnetState& state);
// Bytes as they came off the connection, in any pieces: keys go to
// state.keys, answers to the caller's requests to state.wire.
void TelnetReceive(TelnetState& state, const char* bytes, std::size_t size);
// The door's bytes for the caller, escaped for the wire, onto state.wire.
void TelnetSend(TelnetState& state, const std::string& bytes);
