// How the caller's line hands the door's bytes to its descriptor.
//
// A descriptor that refuses a large write may take a smaller one (a pty
// whose reader has stopped takes 20 KB in small writes, 15 KB in 16 KB
// ones), so a refused write is tried again in smaller pieces until the
// smallest is refused. A pty may also fail to report room its reader has
// made, so a terminal that refused is tried again in time, later each time
// it refuses again.
//
// What the kernel holds for the caller is kept short where the line counts
// it, so that the operator's screen, F5 and the time limit act on text the
// caller is about to see: a terminal's output queue (TIOCOUTQ) is held to
// a few KB, and a Unix socket gets a small send buffer, so that the kernel
// holds the bound itself and wakes the door when the reader has taken the
// queue. A pty counts nothing (TIOCOUTQ reads 0) and holds what its buffers
// take, 15 to 20 KB.
#include "platform/posix/line/pace.h"

#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>

#include "platform/posix/line/line.h"
#include "platform/posix/program/program.h"

namespace {

// A refused write is tried again in smaller pieces down to this.
constexpr size_t kPaceSmallestPiece = 64;
// Most bytes a terminal's output queue holds for the caller.
constexpr int kPaceQueueBytes = 4096;
// The largest block on a line whose queue is kept short: the door's own
// bytes not yet handed on count towards how far it runs ahead.
constexpr size_t kPaceShortQueueBlock = 4096;
// A Unix socket's send buffer. The kernel charges the bytes the reader has
// not taken to it and reports room once the reader has taken most of them;
// it doubles the value and keeps at least its own least (4.5 KB).
constexpr int kPaceSocketSendBytes = 2048;
// Most bytes to a Unix socket in one write: each is a buffer of its own that
// the kernel lets go only once the reader has taken all of it, so a slow
// reader is seen to take the queue piece by piece.
constexpr size_t kPaceSocketPiece = 1024;
// A terminal that refused is tried again after this long, then after twice
// as long each time, up to the longest.
constexpr int64_t kPaceRetryFirstMs = 250;
constexpr int64_t kPaceRetryLongestMs = 4000;

struct PaceState {
    bool terminal = false;           // the descriptor is a terminal: its queue is counted and can be flushed
    int hostSendBytes = -1;          // a Unix socket's send buffer as the door found it
    size_t piece = kLineBlockBytes;  // most bytes in the next write
    bool refused = false;            // the descriptor took nothing at the last try
    int64_t retryMs = kPaceRetryFirstMs;
    int64_t retryAtMs = 0;
};
PaceState Pace;

bool PaceIsUnixStream(int fd) {
    sockaddr_storage address = {};
    socklen_t length = sizeof address;
    int type = 0;
    socklen_t typeLength = sizeof type;
    return getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
           address.ss_family == AF_UNIX && getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &typeLength) == 0 &&
           type == SOCK_STREAM;
}

// A terminal's output queue, 0 where it is not counted (a pty reads 0).
int PaceTerminalQueue() {
    int queued = 0;
    if (!Pace.terminal || CallerLine.kind == LineKind::Uart) return 0;
    if (ioctl(CallerLine.outFd, TIOCOUTQ, &queued) != 0 || queued < 0) return 0;
    return queued;
}

}  // namespace

// The socket may be the host's own, so its size comes back at close.
void LinePaceOpen() {
    Pace = PaceState{};
    Pace.terminal = isatty(CallerLine.outFd) != 0;
    if (!CallerLine.outIsSocket || !PaceIsUnixStream(CallerLine.outFd)) return;
    int host = 0;
    socklen_t hostLength = sizeof host;
    if (getsockopt(CallerLine.outFd, SOL_SOCKET, SO_SNDBUF, &host, &hostLength) != 0) return;
    int small = kPaceSocketSendBytes;
    if (setsockopt(CallerLine.outFd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small) == 0)
        Pace.hostSendBytes = host;
}

// The kernel reports a send buffer at twice the size it was given.
void LinePaceClose() {
    if (Pace.hostSendBytes < 0) return;
    int host = Pace.hostSendBytes / 2;
    setsockopt(CallerLine.outFd, SOL_SOCKET, SO_SNDBUF, &host, sizeof host);
    Pace.hostSendBytes = -1;
}

size_t LinePaceLargestBlock(size_t most) {
    return Pace.hostSendBytes >= 0 ? std::min(most, kPaceShortQueueBlock) : most;
}

size_t LinePaceNextPiece(size_t left) {
    size_t size = std::min(left, Pace.piece);
    if (Pace.hostSendBytes >= 0) size = std::min(size, kPaceSocketPiece);
    int queued = PaceTerminalQueue();
    if (queued >= kPaceQueueBytes) return 0;
    return std::min(size, static_cast<size_t>(kPaceQueueBytes - queued));
}

// A pty whose reader has stopped still takes a few bytes now and then; the
// tries grow further apart until the line has taken all it was given.
void LinePaceTook() {
    Pace.piece = std::min(Pace.piece * 2, kLineBlockBytes);
    Pace.refused = false;
}

void LinePaceDrained() { Pace.retryMs = kPaceRetryFirstMs; }

bool LinePaceTrySmaller(size_t tried) {
    if (tried <= kPaceSmallestPiece) return false;
    Pace.piece = std::max(tried / 2, kPaceSmallestPiece);
    return true;
}

void LinePaceRefused() {
    Pace.refused = true;
    Pace.retryAtMs = ClockMonotonicMs() + Pace.retryMs;
    Pace.retryMs = std::min(Pace.retryMs * 2, kPaceRetryLongestMs);
}

bool LinePaceRetryDue(int64_t& inMs) {
    if (!Pace.refused || !Pace.terminal) return false;
    inMs = std::max<int64_t>(Pace.retryAtMs - ClockMonotonicMs(), 0);
    return true;
}

int LinePaceKernelQueue() {
    int queued = -1;
    if (CallerLine.outIsSocket) {
        if (ioctl(CallerLine.outFd, SIOCOUTQ, &queued) != 0) return -1;
    } else if (Pace.terminal) {
        if (ioctl(CallerLine.outFd, TIOCOUTQ, &queued) != 0) return -1;
    }
    return queued;
}

bool LinePaceFlushKernel() { return Pace.terminal && tcflush(CallerLine.outFd, TCOFLUSH) == 0; }

// A signal ends the program: the host's terminal modes and its socket's send
// buffer go back as they were.
void SerialEmergencyRestore() {
    int fd = LineRestoreFd;
    if (fd >= 0) tcsetattr(fd, TCSANOW, &LineHostModes);
    if (LineOpenFlag) LinePaceClose();
}
