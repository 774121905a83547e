// The messages between a door serving its operator console and a viewer
// (doorconsole), and the door's description that a listing shows. No system
// calls: both platforms link it, and it reads whatever bytes it is given.
//
// Every message is a type byte, the payload's length in two bytes (high byte
// first) and the payload. A reader skips a message of a type it does not
// know, and the bytes at the end of a longer payload than it knows, so a
// newer release may add both. Each side's first message is a hello that says
// which version of these messages it speaks; when the versions differ, the
// door answers with its own hello and hangs up, and both sides say so.
//
//   viewer to door   Hello (magic, version, 'L' list or 'A' attach), then
//                    when attached Key messages: one key, a byte or 0 and
//                    a scan code, as the door's keyboard gives them
//   door to viewer   Hello (magic, version), then for 'L' one Info message
//                    before it hangs up, for 'A' Row and Cursor messages
//                    ending in a Frame mark after which the viewer draws
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/screen/console_model.h"

constexpr uint16_t kConsoleWireVersion = 2;  // 1: the first release, without hellos or lengths
constexpr char kConsoleWireMagic[] = "DKCN";
constexpr size_t kConsoleWireMagicBytes = 4;
constexpr size_t kConsoleWireHeaderBytes = 3;

constexpr uint8_t kConsoleWireHello = 'H';
constexpr uint8_t kConsoleWireInfo = 'I';
constexpr uint8_t kConsoleWireRow = 'R';     // row 0-24, then 80 cells of character and attribute
constexpr uint8_t kConsoleWireCursor = 'C';  // row 1-25, column 1-80, visible 0 or 1
constexpr uint8_t kConsoleWireFrame = 'F';   // end of frame: draw now
constexpr uint8_t kConsoleWireKey = 'K';

constexpr uint8_t kConsoleHelloAttach = 'A';
constexpr uint8_t kConsoleHelloList = 'L';

constexpr size_t kConsoleWireRowBytes = 1 + 2 * kConsoleCols;
constexpr size_t kConsoleWireInfoMaxBytes = 1024;
// The longest payload a reader keeps; longer ones of a known type keep
// their first bytes (a description that long is refused).
constexpr size_t kConsoleWireMaxPayload = kConsoleWireInfoMaxBytes;

enum class ConsoleWireState { Header, Payload };
enum class ConsoleWireAction { None, Hello, Info, Row, Cursor, Frame, Key, Error };

// Reads messages a byte at a time, whichever side it is on.
struct ConsoleWireDecoder {
    ConsoleWireState state = ConsoleWireState::Header;
    uint8_t header[kConsoleWireHeaderBytes] = {};
    size_t headerHave = 0;
    uint8_t type = 0;
    size_t length = 0;  // of the payload as sent
    size_t have = 0;    // payload bytes read so far
    size_t kept = 0;    // of those, kept in payload
    uint8_t payload[kConsoleWireMaxPayload];
};

// None until a message is complete; then what it is, or Error for one that
// cannot be right (a row or cursor off the screen, a hello without the
// magic, a description too long). Unknown types come back as None.
ConsoleWireAction ConsoleWireStep(ConsoleWireDecoder& decoder, uint8_t byte);
// Puts a complete Row or Cursor message into a console model, marking what
// changed for the renderer.
void ConsoleWireApply(const ConsoleWireDecoder& decoder, ConsoleWireAction action, ConsoleModelRecord& model);

// One message of any type.
std::string ConsoleWireMessage(uint8_t type, const std::string& payload);
// The hello of a viewer (want 'L' or 'A') or of a door (want 0).
std::string ConsoleWireHelloMessage(uint8_t want = 0);
// What a complete Hello says: the version, and what a viewer wants (0 from
// a door).
struct ConsoleHello {
    uint16_t version = 0;
    uint8_t want = 0;
};
ConsoleHello ConsoleWireHelloOf(const ConsoleWireDecoder& decoder);
// A Key message for one key; the key of a complete Key message ("" when it
// is not one key).
std::string ConsoleWireKeyMessage(const std::string& key);
std::string ConsoleWireKeyOf(const ConsoleWireDecoder& decoder);

// The messages that bring a viewer showing `shown` up to `model`: the rows
// that differ (all with full), the cursor when it moved, and the frame mark;
// "" when nothing changed. shown becomes the model.
std::string ConsoleWireFrame(const ConsoleModelRecord& model, ConsoleModelRecord& shown, bool full);

// A running door as its socket describes it.
struct ConsoleDoorInfo {
    std::string socketPath;
    uid_t owner = 0;  // the user the door runs as
    long pid = 0;
    bool answered = false;  // false: the door did not answer in time
    std::string node, connect, caller, door, minutesLeft, timeIn;
};

// The Info message a door sends for 'L': its process id and the facts its
// session gave (empty fields before the status rows were first drawn), within
// what a reader takes: the node, connection, caller and door are cut, the
// longest first, when together they would not fit.
std::string ConsoleInfoMessage(long pid);
// The fields of a complete Info message; false when it is not one.
bool ConsoleParseInfo(const ConsoleWireDecoder& decoder, ConsoleDoorInfo& info);

// For a viewer of the first release, which sends a bare 'L' or 'A' and
// reads messages without lengths: a description, or a whole screen, that
// tells the operator to use the doorconsole of the door's release.
std::string ConsoleWireOldViewerNotice(uint8_t want, long pid);
