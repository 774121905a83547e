// The telnet layer of a door built without libtelnet: no line can be a
// telnet connection, and opening one is refused before anything is sent.
#include "platform/line/telnet.h"

bool TelnetAvailable() { return false; }
bool TelnetStart(TelnetState&) { return false; }
void TelnetStop(TelnetState&) {}
void TelnetReceive(TelnetState&, const char*, std::size_t) {}
void TelnetSendEscaped(TelnetState&, const char*, std::size_t, std::string&) {}
bool TelnetWantsInput(const TelnetState&) { return false; }
