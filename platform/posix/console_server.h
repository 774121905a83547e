// The attachable operator console. A door whose screen is not drawn on a
// terminal of its own (the caller on standard input and output, or no
// terminal at all) serves its console on a Unix socket, and doorconsole
// shows it on any terminal and types on its keyboard. Internal to the POSIX
// platform; doorconsole uses the viewer's half.
//
// Where the sockets live: $DOOR_CONSOLE_DIR when set (doorconsole then looks
// nowhere else), else $XDG_RUNTIME_DIR/doorkit when that variable names an
// absolute path, else /tmp/doorkit-UID. The directory is the user's own,
// mode 0700; one socket per running door, named by its process id.
//
// What is said on a socket. The viewer speaks first, one byte: 'L' asks for
// the door's one-line description (sent, then the door hangs up), 'A'
// attaches. An attached viewer then sends keys as the door's keyboard gives
// them (one byte, or 0 and a scan code) and receives frames: rows of cells,
// the cursor, and an end-of-frame mark after which the viewer draws.
#pragma once

#include <poll.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/console_model.h"

// ------------------------------------------------------------ the door side

// Most descriptors ConsoleServerPollFds adds to a wait: the listening socket
// and one per viewer.
constexpr int kConsoleServerMaxViewers = 8;
constexpr int kConsoleServerMaxFds = 1 + kConsoleServerMaxViewers;

// Lets this program serve its console once its screen turns out not to be
// drawn on a terminal (PlatformStart calls it).
void ConsoleServerArm();
// Never serve (doorconsole, which is a viewer itself).
void ConsoleServerDisable();
// Sends what changed to the attached viewers; starts listening at the first
// call that finds the screen drawn nowhere. Never waits.
void ConsoleServerRefresh();
// The same during long output, at most once a frame interval. Costs a test
// of two flags while nobody is attached or connecting.
void ConsoleServerRefreshSoon();
// The descriptors a wait must watch; returns how many it wrote (0 to max).
int ConsoleServerPollFds(pollfd* fds, int max);
// Handles what poll reported on them: connects, viewer keys (into the local
// key queue), sending. True when keys arrived for the door.
bool ConsoleServerHandle(const pollfd* fds, int count);
// A connect was signalled (SIGIO): a wait woken by it should go on waiting.
bool ConsoleServerConnectSignalled();
// Sends the last frame it can without waiting, hangs up on every viewer and
// removes the socket.
void ConsoleServerStop();
// Async-signal-safe: removes the socket, for a signal that ends the program.
void ConsoleServerEmergencyRemove();
// The socket this door listens on, "" when it serves no console.
std::string ConsoleServerSocketPath();

// ------------------------------------------------------ shared by both sides

// The directory this user's doors put their sockets in.
std::string ConsoleOwnDirectory();
// Whether path is a real directory (not a symbolic link) owned by owner with
// mode 0700; when not, reason says why.
bool ConsoleCheckDirectory(const std::string& path, uid_t owner, std::string& reason);
// Creates the directory (mode 0700) when it is missing, then checks it.
bool ConsoleMakeDirectory(const std::string& path, std::string& reason);

// Messages from the door to a viewer: a tag byte and a payload of fixed size.
constexpr uint8_t kConsoleWireRow = 'R';     // row 0-24, then 80 cells of character and attribute
constexpr uint8_t kConsoleWireCursor = 'C';  // row 1-25, column 1-80, visible 0 or 1
constexpr uint8_t kConsoleWireFrame = 'F';   // end of frame: draw now
constexpr uint8_t kConsoleHelloAttach = 'A';
constexpr uint8_t kConsoleHelloList = 'L';
constexpr size_t kConsoleWireRowBytes = 1 + 2 * kConsoleCols;
constexpr size_t kConsoleWireMaxPayload = kConsoleWireRowBytes;

enum class ConsoleWireState { Tag, Payload };
enum class ConsoleWireAction { None, Row, Cursor, Frame, Error };

// Reads the door's messages a byte at a time; the payload is never longer
// than the longest message.
struct ConsoleWireDecoder {
    ConsoleWireState state = ConsoleWireState::Tag;
    uint8_t tag = 0;
    uint8_t payload[kConsoleWireMaxPayload];
    size_t have = 0;
    size_t need = 0;
};

ConsoleWireAction ConsoleWireStep(ConsoleWireDecoder& decoder, uint8_t byte);
// Puts a complete Row or Cursor message into a console model, marking what
// changed for the renderer.
void ConsoleWireApply(const ConsoleWireDecoder& decoder, ConsoleWireAction action, ConsoleModelRecord& model);
// The messages that bring a viewer showing `shown` up to `model`: the rows
// that differ (all with full), the cursor when it moved, and the frame mark;
// "" when nothing changed. shown becomes the model.
std::string ConsoleWireFrame(const ConsoleModelRecord& model, ConsoleModelRecord& shown, bool full);

// A running door as its socket describes it. The fields come from the status
// rows the door shows its operator; they are empty before the first drawing.
struct ConsoleDoorInfo {
    std::string socketPath;
    uid_t owner = 0;  // whose directory the socket is in: the door must run as that user
    long pid = 0;
    bool answered = false;  // false: the door did not answer in time
    std::string node, connect, caller, door, minutesLeft, timeIn;
};

// The description a door sends for 'L', and its reading.
std::string ConsoleInfoText(const ConsoleModelRecord& model);
bool ConsoleParseInfo(const std::string& text, ConsoleDoorInfo& info);

struct ConsoleDirectory {
    std::string path;
    uid_t owner;
};
// The directories to look in: this user's, and for root every user's. Those
// that do not pass ConsoleCheckDirectory are left out, with a note.
std::vector<ConsoleDirectory> ConsoleSearchDirectories(std::vector<std::string>& notes);
// Every door listening in those directories, asked for its description. A
// socket nobody listens on any more is removed (when it is ours to remove).
std::vector<ConsoleDoorInfo> ConsoleListDoors(std::vector<std::string>& notes);
constexpr uid_t kConsoleAnyPeer = static_cast<uid_t>(-1);
// Connects to a door's socket without waiting for a busy door; -1 with
// reason on failure. With a peer given, whatever answers must run as that
// user (errno EPERM otherwise): a user's directory can hold a link to anybody's socket,
// and root's doorconsole must not talk to what it leads to.
int ConsoleConnect(const std::string& socketPath, std::string& reason, uid_t peer = kConsoleAnyPeer);
