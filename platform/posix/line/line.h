// The caller's line inside the POSIX platform, in layers: the open line's
// state at the bottom (record.cpp) and how bytes are handed to its
// descriptor (pace.cpp); each kind of line opened in a place of its own
// (terminal.cpp, named.cpp, stdio.cpp, inherited.cpp, tcp.cpp, socket.cpp)
// and the kind a port names (choice.cpp) above it; the one path all kinds
// share for reading, writing, waiting and noticing a hang-up (line.cpp); and
// opening and closing on top (open.cpp).
//
// Output goes out in blocks: the door's bytes collect in the line's block
// and are handed to the descriptor in large writes, before every wait, before
// the line is read, when the block is full and at the end. A serial port
// with modem lines is the exception: it takes one byte at a time, each when
// the modem's handshake lines allow it.
//
// Between the door and the descriptor sit the line's codecs
// (platform/line/codec.h), the same the scripted platform runs: the caller's
// character set nearest the door, telnet nearest the wire.
#pragma once

#include <signal.h>
#include <sys/types.h>
#include <termios.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/line/codec.h"
#include "platform/platform.h"

// The largest block of the door's bytes, and so the largest write.
constexpr size_t kLineBlockBytes = 16384;

enum class LineKind {
    Uart,       // a serial port with modem lines: handshake from CTS and DSR, carrier from DCD
    Pty,        // a pty or terminal without modem lines
    Socket,     // a Unix socket the host listens on
    Stdio,      // standard input and output, shared with the host system
    Inherited,  // a descriptor the host started the door with ("fd:N", "telnet:N")
    Tcp,        // a TCP connection the door made to the host's listener ("tcp:HOST:PORT")
};

struct LineRecord {
    LineKind kind = LineKind::Pty;
    int port = 0;
    long speed = 0;
    int16_t channel = 0;
    int inFd = -1;
    int outFd = -1;
    bool inIsSocket = false;
    bool outIsSocket = false;
    bool ownInFd = false;   // inFd is ours to close
    bool ownOutFd = false;  // outFd is ours to close
    // Not 0 when outFd is the host's own descriptor, which may make a write
    // wait: it is written only when poll shows room, this many bytes at most.
    size_t outPollBytes = 0;
    std::string device;  // for messages

    // Output: the door's bytes through the codecs (LineCodecs), in the block
    // until it is handed on, then on the wire until the descriptor took them.
    std::string block;
    size_t blockLimit = 0;  // how large this block may grow (set at open)
    std::string wire;
    size_t wireSent = 0;
    int64_t lastTakenMs = 0;  // when the descriptor last took bytes, or owed none
};

extern LineRecord CallerLine;
// Read by the signal handlers, so kept apart from the record above.
extern volatile sig_atomic_t LineOpenFlag;
extern volatile sig_atomic_t LineHungUp;
// A hang-up signal came for the line (not a hang-up the line showed itself).
extern volatile sig_atomic_t LineHangUpSignalled;
// The terminal whose modes the door changed (-1: none), and the modes the
// host had set on it, given back at close.
extern volatile sig_atomic_t LineRestoreFd;
extern struct termios LineHostModes;

// What the line asks of the operator's screen, which SerialOpen names: to
// give up the terminal a caller is on before the line takes it, and to catch
// up with what the caller has been sent. Either may be absent.
struct LineScreenCalls {
    void (*giveUpTerminal)() = nullptr;
    void (*catchUp)() = nullptr;
};
extern LineScreenCalls LineScreen;
void LineScreenGivesUpTerminal();
void LineScreenCatchUp();

void LineMarkHungUp();
// The line joins the door's waits (at its first opening).
void LineJoinWait();
// A terminal the host handed over with the caller on it (a pty, a serial
// port it set up) goes raw for the run; its modes come back at close.
void LineTakeHostTerminal(int fd);
// Telnet on the line from its first byte: the opening requests go out once
// the line is open.
void LineStartTelnet();
// Errors that mean the other side has gone; anything else is a fault of the device.
bool LineIsHangUpError(int error);
[[noreturn]] void LineTimeOut();

// ------------------------------------------- the one path (line.cpp)
// A line that has seen and dropped nothing yet, at open.
void LineIoOpen();
// Hands the descriptor what the line holds, as far as it takes it now.
void LinePush();
// At close: what the line still holds, for as long as the reader takes it.
void LineLastOutput();

// ------------------------------------------------------- opening, per kind
// Whether descriptor fd was open when the program started, before it opened
// anything of its own: only those can be the host's.
bool LineWasInherited(int fd);
// A path that names a terminal device or a Unix socket.
void LineOpenNamed(const std::string& path);
// Whether a file of this type can be named as a line (a terminal or a Unix
// socket); else the reason.
bool LineNamedKindUsable(mode_t mode, std::string& why);
// A terminal device opened non-blocking: set to raw 8N1 at the line's speed,
// without hang-up on close; a serial port when it has modem lines.
void LineSetUpTerminal(int fd, const std::string& path);
// Standard input and output; with telnet, carrying the telnet protocol.
void LineOpenStdio(bool telnet);
// Whether standard input and output can carry a caller (both the host's,
// not one pipe): LineProblem::None, or the problem and the reason.
LineProblem LineStdioProblem(std::string& why);
// Whether lineName names an inherited descriptor ("fd:N" or "telnet:N"); then
// `telnet` tells which, and `number` holds N as written.
bool LineInheritedName(const std::string& lineName, bool& telnet, std::string& number);
// Whether descriptor `number` can carry a caller: one the host left open,
// and a connected socket or a terminal (a pty, either side, or a serial
// port). The descriptor, or -1 with the reason.
int LineInheritedCheck(const std::string& number, std::string& why);
// The descriptor the host named, checked as LineInheritedCheck does.
void LineOpenInherited(const std::string& lineName, bool telnet, const std::string& number);
// Whether lineName names a connection the door makes to a TCP listener of the
// host ("tcp:HOST:PORT" or "telnet-tcp:HOST:PORT", an IPv6 address in
// brackets); then `telnet` tells which. Says nothing yet of whether the rest
// is well formed.
bool LineTcpName(const std::string& lineName, bool& telnet);
// The host and port of such a name, or false with the reason.
bool LineTcpAddress(const std::string& lineName, std::string& host, std::string& port, std::string& why);
// Connects to the listener the name gives, within a bounded time.
void LineOpenTcp(const std::string& lineName, bool telnet);
// Whether two descriptors are the same socket, pipe or terminal.
bool LineSameFile(int a, int b);
// The host's descriptor fd as the line's output: written through a
// descriptor of our own on the same file, opened non-blocking, where one can
// be had, else as LineWriteSome says; a socket with MSG_DONTWAIT.
void LineTakeHostOutput(int fd);
// Writes as much of the bytes to the line's output as it takes now, never
// waiting: what write() returns, -1 with EAGAIN when there is no room.
ssize_t LineWriteSome(const char* data, size_t size);
// The value that names a port's line: the door's own (SerialNameLine),
// DOOR_COMn, or the port's usual device; `from` says which, for messages.
std::string LinePortName(int port, std::string& from);

// -------------------------------------------------- a line on TCP
struct LineKeepAlive {
    int idleSecs;      // quiet time before the first probe
    int intervalSecs;  // between probes
    int count;         // probes unanswered before the connection is dead
};
// The keepalive timing, DOOR_KEEPALIVE=IDLE,INTERVAL,COUNT or the defaults;
// a value of any other form is an error stop.
LineKeepAlive LineKeepAliveSetting();
// Sets up the open line's descriptors that are TCP sockets: no delay for
// small writes, keepalive, and the same bound on unacknowledged data.
void LineTuneSockets(const LineKeepAlive& keep);

// -------------------------------------------- a serial port's modem lines
// Waits, in the platform's one wait, until the modem holds CTS and DSR on;
// false when the line has gone. More than the device time-out is an error stop.
bool LineUartAwaitHandshake();
// Lets the port's output queue hold only a few milliseconds of line time.
void LineUartKeepQueueShort();
// The modem status register as the port's lines show it.
uint8_t LineUartModemStatus();
// Writes to a serial port one byte at a time, each once the modem's
// handshake allows it, keeping the port's queue short.
void LineUartWrite(const std::string& bytes);
