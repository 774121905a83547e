// The attachable operator console. A door whose screen is not drawn on a
// terminal of its own (the caller on standard input and output, or no
// terminal at all) serves its console on a Unix socket, and doorconsole
// shows it on any terminal and types on its keyboard. Internal to the POSIX
// platform; doorconsole uses the viewer's half.
//
// Where the sockets live: $DOOR_CONSOLE_DIR when set (doorconsole then looks
// nowhere else), else the first of $XDG_RUNTIME_DIR/doorkit (when that
// variable names a directory of the user's own, mode 0700), /tmp/doorkit-UID
// and .doorkit-console-UID in the door's folder that is, or can be made, the
// user's own directory of mode 0700: another user who makes /tmp/doorkit-UID
// first cannot keep the door from serving. One socket per running door,
// named by its process id.
//
// What is said on a socket: the messages of platform/console/console_wire.h.
#pragma once

#include <poll.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/console/console_wire.h"
#include "platform/screen/console_model.h"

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

// The directory this door puts its socket in, made when missing: the first
// place that is the user's own. passed: each place passed over, and why.
bool ConsoleChooseDirectory(std::string& dir, std::vector<std::string>& passed);
// Whether path is a real directory (not a symbolic link) owned by owner with
// mode 0700; when not, reason says why.
bool ConsoleCheckDirectory(const std::string& path, uid_t owner, std::string& reason);
// Creates the directory (mode 0700) when it is missing, then checks it.
bool ConsoleMakeDirectory(const std::string& path, std::string& reason);

struct ConsoleDirectory {
    std::string path;
    uid_t owner;
};
// The directories to look in: this user's, those in the folders its
// programs run in, and for root every user's. Those
// that do not pass ConsoleCheckDirectory are left out, with a note.
std::vector<ConsoleDirectory> ConsoleSearchDirectories(std::vector<std::string>& notes);
// Every door listening in those directories, asked for its description, all
// at once and for a short time: the listener must be the process its socket
// is named after, running as the directory's user. A socket nobody listens
// on any more is removed when it is this user's own; other files are never
// touched.
std::vector<ConsoleDoorInfo> ConsoleListDoors(std::vector<std::string>& notes);
constexpr uid_t kConsoleAnyPeer = static_cast<uid_t>(-1);
// Connects to a door's socket without waiting for a busy door; -1 with
// reason on failure. With a peer or a process id given, whatever answers
// must be that user's process or that process (errno EPERM otherwise), as
// the kernel tells it: a directory can hold a link to anybody's socket, and
// any user can listen under a name that claims another's door.
int ConsoleConnect(const std::string& socketPath, std::string& reason, uid_t peer = kConsoleAnyPeer,
                   long pid = 0);
// What to tell the operator about a door that speaks another version of the
// console's messages.
std::string ConsoleVersionNote(const ConsoleDoorInfo& door, uint16_t version);
// The same for one that hung up before it said its version.
std::string ConsoleNoHelloNote(const ConsoleDoorInfo& door);
