// The caller's line. COMn is the device named by DOOR_COMn (default
// /dev/ttyS0 to /dev/ttyS3); the value "stdio" puts the caller on standard
// input and output, as Linux BBS software starts native doors, and "telnet"
// puts there a caller who is a telnet connection. How the line is driven
// depends on one choice made at open, the transport:
//   uart    a serial port with modem lines: handshake from CTS and DSR,
//           carrier from DCD, output queue kept short so the local copy keeps
//           pace;
//   line    a pty or terminal without modem lines, a FIFO, or a Unix socket;
//   stdio   standard input and output, shared with the host system;
//   telnet  standard input and output carrying the telnet protocol, which
//           the telnet layer speaks so that only keys come in.
// On all but the first the carrier is present until the other side hangs
// up, and a write waits for as long as the reader needs: only a modem's
// handshake has a time-out. The line's terminal modes are given back at
// close as the host had them, except that hang-up on close stays off.
// Whatever the kind, the caller's charset (platform/serial_charset.cpp)
// takes the bytes at one point on the way out and one on the way in.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

#include "platform/internal.h"
#include "platform/platform.h"
#include "platform/posix/program.h"
#include "platform/posix/render.h"
#include "platform/posix/telnet.h"

namespace {

enum class SerialTransport { Uart, Line, Stdio, Telnet };

constexpr int kSerialTimeoutMs = 1000;  // a modem's handshake or write not taken: device time-out
constexpr int64_t kSerialNoDeadline = -1;
constexpr int kSerialHandshakePollMs = 5;     // how often CTS and DSR are looked at while down
constexpr int kSerialQueueMs = 20;            // line time the output queue may hold
constexpr size_t kSerialChunk = 256;          // most bytes handed over in one write
constexpr int32_t kSerialModemLookMs = 1000;  // longest sleep before a modem's carrier is looked at
constexpr uint8_t kModemDcd = kModemCarrier, kModemRi = 0x40, kModemDsr = 0x20, kModemCts = 0x10;
constexpr uint8_t kModemNoLines = kModemDcd | kModemDsr | kModemCts;

struct SerialLine {
    SerialTransport transport = SerialTransport::Line;
    int port = 0;
    long speed = 0;
    int16_t channel = 0;
    int inFd = -1;
    int outFd = -1;
    bool inIsSocket = false;
    bool outIsSocket = false;
    bool ownInFd = false;   // inFd is ours to close
    bool ownOutFd = false;  // outFd is ours to close
    std::string device;     // for messages
    TelnetState telnet;
};

SerialLine Serial;
// Read by the signal handlers, so kept apart from the record above.
volatile sig_atomic_t SerialOpenFlag = 0;
volatile sig_atomic_t SerialHungUp = 0;
// The terminal whose modes the door changed (-1: none), and the modes the
// host had set on it.
volatile sig_atomic_t SerialRestoreFd = -1;
struct termios SerialHostModes;

// The termios code of each speed of kSerialSpeeds, in the same order.
constexpr speed_t kSerialSpeedCodes[] = {B75,   B110,  B150,  B300,   B600,   B1200,  B1800,
                                         B2400, B4800, B9600, B19200, B38400, B57600, B115200};
static_assert(std::size(kSerialSpeedCodes) == kSerialSpeeds.size());

// The open text was checked, so the speed is one of the table's.
speed_t SerialSpeedCode(long speed) {
    for (size_t i = 0; i < kSerialSpeeds.size(); ++i)
        if (kSerialSpeeds[i] == speed) return kSerialSpeedCodes[i];
    return B115200;
}

[[noreturn]] void SerialTimeOut() { PlatformErrorStop("serial device time-out: " + Serial.device); }

// Errors that mean the other side has gone; anything else is a fault of the device.
bool SerialIsHangUpError(int error) {
    return error == EIO || error == EPIPE || error == ECONNRESET || error == ENXIO || error == ENOTCONN ||
           error == ESHUTDOWN || error == ENODEV;
}

void SerialMarkHungUp() { SerialHungUp = 1; }

// What the platform's wait last saw of the line. It stands for the carrier
// test until the door next writes to the line or waits again, so that the
// answer to a key costs no second look.
struct SerialWaitLook {
    bool fresh = false;
    bool readable = false;  // bytes, or the end of input
    int waiting = -1;       // bytes counted since, -1 when not counted
};
SerialWaitLook SerialLook;

// Checks a line without modem lines for the other side's hang-up: poll
// reports it, or the input reads as ended.
bool SerialPeerGone() {
    if (SerialHungUp) return true;
    if (SerialLook.fresh && (!SerialLook.readable || SerialLook.waiting > 0)) return false;
    pollfd p = {Serial.inFd, POLLIN | POLLRDHUP, 0};
    if (SerialLook.fresh) {
        p.revents = POLLIN;  // the wait saw bytes or an end of input
    } else if (poll(&p, 1, 0) <= 0) {
        return false;
    }
    if (p.revents & (POLLHUP | POLLERR | POLLNVAL | POLLRDHUP)) {
        SerialMarkHungUp();
    } else if (p.revents & POLLIN) {
        int waiting = 0;
        if (ioctl(Serial.inFd, FIONREAD, &waiting) != 0 || waiting == 0) SerialMarkHungUp();
    }
    return SerialHungUp;
}

// Waits until the modem holds CTS and DSR on; false when the line has gone.
// A modem without carrier will never take the byte: that is the caller gone,
// not a device time-out, so the line counts as hung up and the door's next
// carrier test ends the run.
bool SerialAwaitHandshake() {
    int64_t deadline = ClockMonotonicMs() + kSerialTimeoutMs;
    for (;;) {
        int lines = 0;
        if (ioctl(Serial.outFd, TIOCMGET, &lines) != 0) {
            SerialMarkHungUp();
            return false;
        }
        if ((lines & TIOCM_CTS) && (lines & TIOCM_DSR)) return true;
        if (!(lines & TIOCM_CAR)) {
            SerialMarkHungUp();
            return false;
        }
        if (ClockMonotonicMs() >= deadline) SerialTimeOut();
        RenderRefreshSoon();
        poll(nullptr, 0, kSerialHandshakePollMs);
    }
}

// Hands over up to size bytes within the time-out; the count taken, or -1
// when the line has gone (the bytes are dropped). The write comes first and
// poll only when the line is full: a pipe may take bytes poll calls unwritable.
ssize_t SerialPut(const char* data, size_t size) {
    int64_t deadline = ClockMonotonicMs() + kSerialTimeoutMs;
    for (;;) {
        ssize_t n = write(Serial.outFd, data, size);
        if (n > 0) return n;
        if (SerialHungUp) return -1;
        if (n < 0 && errno == EINTR) continue;
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
            if (n == 0 || SerialIsHangUpError(errno)) {
                SerialMarkHungUp();
                return -1;
            }
            PlatformErrorStop("cannot write to " + Serial.device + ": " + std::strerror(errno));
        }
        int64_t left = deadline - ClockMonotonicMs();
        if (left <= 0) SerialTimeOut();
        pollfd p = {Serial.outFd, POLLOUT, 0};
        if (poll(&p, 1, static_cast<int>(left)) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) {
            SerialMarkHungUp();
            return -1;
        }
    }
}

// Sleeps until the line can take bytes, the line goes, or the deadline
// (kSerialNoDeadline: none) passes. The input side is watched for the
// caller hanging up only, never for bytes, so keys typed meanwhile do not
// wake it. False when the time ran out with the line still full.
bool SerialAwaitWritable(int64_t deadline) {
    int timeout = -1;
    if (deadline != kSerialNoDeadline)
        timeout = static_cast<int>(std::max<int64_t>(0, deadline - ClockMonotonicMs()));
    RenderRefresh();  // the operator sees everything the caller has been sent
    pollfd fds[2];
    nfds_t count = 0;
    fds[count++] = {Serial.outFd, POLLOUT, 0};
    if (Serial.inFd != Serial.outFd) fds[count++] = {Serial.inFd, POLLRDHUP, 0};
    int ready = poll(fds, count, timeout);
    if (ready == 0) return false;
    for (nfds_t i = 0; ready > 0 && i < count; ++i)
        if (fds[i].revents & (POLLHUP | POLLERR | POLLNVAL | POLLRDHUP)) SerialMarkHungUp();
    return true;  // writable, hung up, or woken by a signal: look again
}

// Writes to a line without handshake lines (pty, pipe, socket), waiting
// while the reader lets the bytes pile up, until the deadline. Returns how
// many were taken; on a line that has gone every byte counts as taken (it is
// dropped, and the next carrier test ends the session).
size_t SerialPutBy(const char* data, size_t size, int64_t deadline) {
    size_t done = 0;
    while (done < size) {
        if (SerialHungUp) return size;
        size_t chunk = std::min(size - done, kSerialChunk);
        ssize_t n = Serial.outIsSocket ? send(Serial.outFd, data + done, chunk, MSG_DONTWAIT | MSG_NOSIGNAL)
                                       : write(Serial.outFd, data + done, chunk);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
            if (n == 0 || SerialIsHangUpError(errno)) {
                SerialMarkHungUp();
                return size;
            }
            PlatformErrorStop("cannot write to " + Serial.device + ": " + std::strerror(errno));
        }
        if (deadline != kSerialNoDeadline && ClockMonotonicMs() >= deadline) return done;
        if (!SerialAwaitWritable(deadline)) return done;
    }
    return done;
}

// Writes what the telnet layer has queued for the wire; true once all of it
// has gone (or the line has).
bool SerialTelnetFlush(int64_t deadline) {
    std::string& wire = Serial.telnet.wire;
    size_t done = SerialPutBy(wire.data(), wire.size(), deadline);
    wire.erase(0, done);
    return wire.empty();
}

// Takes every byte waiting on a telnet connection through the protocol, so
// that only keys are left, and sends what the protocol answered if the line
// takes it now.
void SerialTelnetReceive() {
    char buffer[kTelnetReadMost];
    // Keys or answers waiting beyond their bounds: the rest stays in the
    // connection, and holds the client back, until the door has caught up.
    while (TelnetWantsInput(Serial.telnet)) {
        ssize_t n;
        if (Serial.inIsSocket) {
            n = recv(Serial.inFd, buffer, sizeof buffer, MSG_DONTWAIT);
        } else {
            int waiting = 0;
            if (ioctl(Serial.inFd, FIONREAD, &waiting) != 0) {
                SerialMarkHungUp();
                break;
            }
            if (waiting <= 0) break;
            n = read(Serial.inFd, buffer, std::min(sizeof buffer, static_cast<size_t>(waiting)));
        }
        if (n > 0) {
            TelnetReceive(Serial.telnet, buffer, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n == 0 || SerialIsHangUpError(errno)) SerialMarkHungUp();
        break;
    }
    if (!Serial.telnet.wire.empty()) SerialTelnetFlush(ClockMonotonicMs());
}

// Lets the port's output queue hold only a few milliseconds of line time, so
// the operator's screen shows what the caller sees as the caller sees it.
void SerialKeepQueueShort() {
    const long bytesPerSec = std::max(1L, Serial.speed / 10);
    const int limit = static_cast<int>(std::max(1L, bytesPerSec * kSerialQueueMs / 1000));
    int64_t deadline = ClockMonotonicMs() + kSerialTimeoutMs;
    int last = -1;
    int queued = 0;
    while (ioctl(Serial.outFd, TIOCOUTQ, &queued) == 0 && queued > limit) {
        if (queued != last)
            deadline = ClockMonotonicMs() + kSerialTimeoutMs;
        else if (ClockMonotonicMs() >= deadline)
            SerialTimeOut();
        last = queued;
        long ms = (queued - limit) * 1000L / bytesPerSec + 1;
        RenderRefreshSoon();
        poll(nullptr, 0, static_cast<int>(std::min(ms, 50L)));
    }
}

// Standard output is shared with the host system, so its flags are not
// ours to change: a socket is written with MSG_DONTWAIT, and a pipe or
// terminal through a descriptor of our own opened non-blocking.
void SerialOpenStdioOutput() {
    Serial.outFd = STDOUT_FILENO;
    struct stat st;
    if (fstat(STDOUT_FILENO, &st) != 0) return;
    if (S_ISSOCK(st.st_mode)) {
        Serial.outIsSocket = true;
    } else if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)) {
        int fd = open("/proc/self/fd/1", O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd >= 0) {
            Serial.outFd = fd;
            Serial.ownOutFd = true;
        } else if (errno == ENXIO) {
            SerialMarkHungUp();  // a pipe nobody reads any more
        }
    }
}

void SerialOpenStdio(bool telnet) {
    Serial.transport = telnet ? SerialTransport::Telnet : SerialTransport::Stdio;
    Serial.inFd = STDIN_FILENO;
    Serial.device =
        telnet ? "the telnet connection on standard input and output" : "standard input and output";
    struct stat st;
    Serial.inIsSocket = fstat(STDIN_FILENO, &st) == 0 && S_ISSOCK(st.st_mode);
    SerialOpenStdioOutput();
    // The caller's line is often also our terminal: the operator's screen must
    // never be drawn there.
    RenderSuppress();
    if (isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &SerialHostModes) == 0) {
        struct termios raw = SerialHostModes;
        cfmakeraw(&raw);
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0) SerialRestoreFd = STDIN_FILENO;
    }
    if (telnet) {
        if (!TelnetStart(Serial.telnet))
            PlatformErrorStop("cannot start telnet on " + Serial.device + ": out of memory");
        SerialTelnetFlush(ClockMonotonicMs());
    }
}

// A host may hand the line over as a Unix socket of its own.
void SerialConnectSocket(const std::string& path) {
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path)
        PlatformErrorStop("cannot open serial device " + path + ": the socket's name is too long");
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        int error = errno;
        if (fd >= 0) close(fd);
        PlatformErrorStop("cannot open serial device " + path + ": " + std::strerror(error));
    }
    Serial.transport = SerialTransport::Line;
    Serial.inFd = Serial.outFd = fd;
    Serial.inIsSocket = Serial.outIsSocket = true;
    Serial.ownInFd = true;
}

bool SerialIsLineKind(mode_t mode) { return S_ISCHR(mode) || S_ISFIFO(mode); }

[[noreturn]] void SerialNotALine(const std::string& path) {
    PlatformErrorStop("cannot open serial device " + path + ": not a terminal, socket or FIFO");
}

// The path is looked at before it is opened, and what was opened again after:
// a regular file named by mistake is never written to.
void SerialOpenDevice(const std::string& path) {
    Serial.device = path;
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        PlatformErrorStop("cannot open serial device " + path + ": " + std::strerror(errno));
    if (S_ISSOCK(st.st_mode)) {
        SerialConnectSocket(path);
        return;
    }
    if (!SerialIsLineKind(st.st_mode)) SerialNotALine(path);
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) PlatformErrorStop("cannot open serial device " + path + ": " + std::strerror(errno));
    if (fstat(fd, &st) != 0 || !SerialIsLineKind(st.st_mode) || (S_ISCHR(st.st_mode) && !isatty(fd))) {
        close(fd);
        SerialNotALine(path);
    }
    Serial.transport = SerialTransport::Line;
    Serial.ownInFd = true;
    if (isatty(fd)) {
        struct termios modes;
        if (tcgetattr(fd, &modes) != 0) {
            int error = errno;
            close(fd);
            PlatformErrorStop("cannot set up serial device " + path + ": " + std::strerror(error));
        }
        // Given back at close as they were, but without hang-up on close:
        // DTR stays raised after the door, as the host needs it.
        SerialHostModes = modes;
        SerialHostModes.c_cflag &= ~HUPCL;
        cfmakeraw(&modes);
        // 8N1, no modem control by the kernel: open never waits for DCD, and
        // with HUPCL off closing leaves DTR raised, so ending the door never
        // hangs up the caller.
        modes.c_cflag &= ~(CSIZE | PARENB | CSTOPB | HUPCL | CRTSCTS);
        modes.c_cflag |= CS8 | CREAD | CLOCAL;
        modes.c_cc[VMIN] = 1;
        modes.c_cc[VTIME] = 0;
        cfsetispeed(&modes, SerialSpeedCode(Serial.speed));
        cfsetospeed(&modes, SerialSpeedCode(Serial.speed));
        if (tcsetattr(fd, TCSANOW, &modes) != 0) {
            int error = errno;
            tcsetattr(fd, TCSANOW, &SerialHostModes);
            close(fd);
            PlatformErrorStop("cannot set up serial device " + path + ": " + std::strerror(error));
        }
        SerialRestoreFd = fd;
        int lines = 0;
        if (ioctl(fd, TIOCMGET, &lines) == 0) {
            Serial.transport = SerialTransport::Uart;
            int raise = TIOCM_DTR | TIOCM_RTS;
            ioctl(fd, TIOCMBIS, &raise);
        }
    }
    Serial.inFd = Serial.outFd = fd;
}

// ------------------------------------------- lines named by the door itself
// A port's line may be named by the door (its command line, a DOOR32.SYS) in
// place of DOOR_COMn, with the same values.
constexpr int kSerialPorts = 4;
std::string SerialLineSpecs[kSerialPorts + 1];

// The value that names a port's line: the door's own, DOOR_COMn, or the
// port's usual device. `from` says where it came from, for messages.
std::string SerialPortSpec(int port, std::string& from) {
    std::string name = "DOOR_COM" + std::to_string(port);
    if (port >= 1 && port <= kSerialPorts && !SerialLineSpecs[port].empty()) {
        from = "named by the door's command line or drop file";
        return SerialLineSpecs[port];
    }
    const char* value = std::getenv(name.c_str());
    if (value != nullptr && *value != '\0') {
        from = "named by " + name;
        return value;
    }
    from = "COM" + std::to_string(port) + "'s usual device";
    return "/dev/ttyS" + std::to_string(port - 1);
}

// ------------------------------------------------ inherited descriptors
// "fd:N" and "telnet:N": the host started the door with the caller's
// connection open on descriptor N (a socket, mostly). The descriptor is the
// host's as much as the door's: its flags are never changed (a socket is
// written with MSG_DONTWAIT, anything else through a descriptor of our own),
// and at the end the door closes its copy without shutdown(), so the
// connection stays up for the host.

// Whether spec names an inherited descriptor ("fd:N" or "telnet:N"); then
// `telnet` tells which, and `number` holds N as written.
bool SerialInheritedSpec(const std::string& spec, bool& telnet, std::string& number) {
    std::size_t colon = spec.find(':');
    if (colon == std::string::npos) return false;
    std::string kind = spec.substr(0, colon);
    if (kind != "fd" && kind != "telnet") return false;
    telnet = kind == "telnet";
    number = spec.substr(colon + 1);
    return true;
}

// Whether descriptor `number` can carry a caller: open, and a socket, a
// pipe, or a terminal (a pty or a serial port). The descriptor, or -1 with
// the reason.
int SerialInheritedCheck(const std::string& number, std::string& why) {
    if (number.empty() || number.size() > 9 || number.find_first_not_of("0123456789") != std::string::npos) {
        why = "\"" + number + "\" is not a descriptor number";
        return -1;
    }
    int fd = std::atoi(number.c_str());
    struct stat st;
    if (fstat(fd, &st) != 0) {
        why = errno == EBADF ? "it is not open" : std::strerror(errno);
        return -1;
    }
    if (S_ISSOCK(st.st_mode) || S_ISFIFO(st.st_mode) || (S_ISCHR(st.st_mode) && isatty(fd))) return fd;
    why = "it is not a socket, pty, pipe or serial device";
    return -1;
}

// Whether two descriptors are the same socket, pipe or terminal.
bool SerialSameFile(int a, int b) {
    struct stat x, y;
    if (fstat(a, &x) != 0 || fstat(b, &y) != 0) return false;
    return x.st_dev == y.st_dev && x.st_ino == y.st_ino && x.st_rdev == y.st_rdev;
}

void SerialOpenInherited(const std::string& spec, bool telnet, const std::string& number) {
    std::string why;
    int fd = SerialInheritedCheck(number, why);
    if (fd < 0)
        PlatformErrorStop("cannot open the caller's line " + spec + ": descriptor " + number + ": " + why);
    Serial.transport = telnet ? SerialTransport::Telnet : SerialTransport::Line;
    Serial.device = (telnet ? "the telnet connection on descriptor " : "descriptor ") + number;
    Serial.inFd = Serial.outFd = fd;
    Serial.ownInFd = true;
    struct stat st;
    fstat(fd, &st);
    if (S_ISSOCK(st.st_mode)) {
        Serial.inIsSocket = Serial.outIsSocket = true;
    } else {
        // Written through a descriptor of our own opened non-blocking, as
        // standard output is; input is read only when bytes wait.
        int out = open(("/proc/self/fd/" + std::to_string(fd)).c_str(),
                       O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (out >= 0) {
            Serial.outFd = out;
            Serial.ownOutFd = true;
        } else if (errno == ENXIO) {
            SerialMarkHungUp();  // a pipe nobody reads any more
        }
    }
    // The caller's line must never have the operator's screen drawn on it.
    if (SerialSameFile(fd, STDIN_FILENO) || SerialSameFile(fd, STDOUT_FILENO)) RenderSuppress();
    if (isatty(fd) && tcgetattr(fd, &SerialHostModes) == 0) {
        struct termios raw = SerialHostModes;
        cfmakeraw(&raw);
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        if (tcsetattr(fd, TCSANOW, &raw) == 0) SerialRestoreFd = fd;
    }
    if (telnet) {
        if (!TelnetStart(Serial.telnet))
            PlatformErrorStop("cannot start telnet on " + Serial.device + ": out of memory");
        SerialTelnetFlush(ClockMonotonicMs());
    }
}

}  // namespace

void SerialSetLineSpec(int port, const std::string& spec) {
    if (port >= 1 && port <= kSerialPorts) SerialLineSpecs[port] = spec;
}

bool SerialLineUsable(int port, std::string& what, std::string& why) {
    std::string from;
    std::string spec = SerialPortSpec(port, from);
    bool telnet = false;
    std::string number;
    if (spec == "stdio" || spec == "telnet") {
        what = (spec == "telnet" ? "the telnet connection" : "the caller") +
               std::string(" on standard input and output (") + spec + ", " + from + ")";
        if (spec == "telnet" && !TelnetAvailable()) {
            why = "this door was built without libtelnet";
            return false;
        }
        struct stat st;
        if (fstat(STDIN_FILENO, &st) != 0 || fstat(STDOUT_FILENO, &st) != 0) {
            why = "standard input or output is not open";
            return false;
        }
        return true;
    }
    if (SerialInheritedSpec(spec, telnet, number)) {
        what = (telnet ? "the telnet connection on descriptor " : "descriptor ") + number + " (" + spec +
               ", " + from + ")";
        if (telnet && !TelnetAvailable()) {
            why = "this door was built without libtelnet";
            return false;
        }
        return SerialInheritedCheck(number, why) >= 0;
    }
    what = spec + " (" + from + ")";
    struct stat st;
    if (stat(spec.c_str(), &st) != 0) {
        why = std::strerror(errno);
        return false;
    }
    if (!S_ISSOCK(st.st_mode) && !SerialIsLineKind(st.st_mode)) {
        why = "not a terminal, socket or FIFO";
        return false;
    }
    if (access(spec.c_str(), R_OK | W_OK) != 0) {
        why = std::strerror(errno);
        return false;
    }
    return true;
}

bool SerialSharesFile(int fd) {
    if (!SerialOpenFlag) return false;
    return SerialSameFile(fd, Serial.inFd) || SerialSameFile(fd, Serial.outFd);
}

void SerialOpen(int16_t channel, const std::string& openText) {
    SerialSettings settings;
    if (!SerialParseOpenText(openText, settings))
        PlatformErrorStop("cannot open the serial line: bad open text \"" + openText + "\"");
    if (SerialOpenFlag) PlatformErrorStop("cannot open the serial line: it is already open");
    SerialCharsetOpen();

    Serial = SerialLine{};
    Serial.port = settings.port;
    Serial.speed = settings.speed;
    Serial.channel = channel;
    std::string name = "DOOR_COM" + std::to_string(settings.port);
    std::string from;
    std::string device = SerialPortSpec(settings.port, from);
    bool inheritedTelnet = false;
    std::string inheritedNumber;
    SerialHungUp = 0;
    SerialLook = SerialWaitLook{};
    // A write to a line that has hung up must fail, not end the program, even
    // in a door that never called PlatformStart.
    struct sigaction pipe = {};
    if (sigaction(SIGPIPE, nullptr, &pipe) == 0 && pipe.sa_handler == SIG_DFL) signal(SIGPIPE, SIG_IGN);
    if (device == "telnet" && !TelnetAvailable())
        PlatformErrorStop("cannot open the telnet line named by " + name +
                          ": this door was built without libtelnet");
    if (device == "stdio" || device == "telnet") {
        SerialOpenStdio(device == "telnet");
    } else if (SerialInheritedSpec(device, inheritedTelnet, inheritedNumber)) {
        if (inheritedTelnet && !TelnetAvailable())
            PlatformErrorStop("cannot open the telnet line " + device +
                              ": this door was built without libtelnet");
        SerialOpenInherited(device, inheritedTelnet, inheritedNumber);
    } else {
        SerialOpenDevice(device);
    }
    SerialOpenFlag = 1;
}

void SerialClose() {
    if (!SerialOpenFlag) return;
    SerialOpenFlag = 0;
    // What the telnet layer still holds goes if the line takes it now; a
    // reader who has stopped does not hold up the end.
    if (Serial.transport == SerialTransport::Telnet) SerialTelnetFlush(ClockMonotonicMs());
    if (!SerialCharset.held.empty())
        SerialPutBy(SerialCharset.held.data(), SerialCharset.held.size(), ClockMonotonicMs());
    TelnetStop(Serial.telnet);
    int restoreFd = SerialRestoreFd;
    SerialRestoreFd = -1;
    if (restoreFd >= 0) {
        // A modem's last bytes go out at the door's speed; elsewhere output
        // still queued for a stalled reader must not hold up the end.
        tcsetattr(restoreFd, Serial.transport == SerialTransport::Uart ? TCSADRAIN : TCSANOW,
                  &SerialHostModes);
    }
    if (Serial.ownOutFd) close(Serial.outFd);
    if (Serial.ownInFd) close(Serial.inFd);
    Serial = SerialLine{};
}

bool SerialIsOpen() { return SerialOpenFlag != 0; }

namespace {

int SerialLineWaiting() {
    if (!SerialOpenFlag) return 0;
    if (Serial.transport == SerialTransport::Telnet) {
        if (!SerialHungUp) SerialTelnetReceive();
        return static_cast<int>(std::min<size_t>(Serial.telnet.keys.size(), INT32_MAX));
    }
    if (SerialLook.fresh && SerialLook.waiting >= 0) return SerialLook.waiting;
    int waiting = 0;
    if (ioctl(Serial.inFd, FIONREAD, &waiting) != 0) {
        if (SerialIsHangUpError(errno) || Serial.transport == SerialTransport::Stdio) SerialMarkHungUp();
        return 0;
    }
    waiting = std::max(waiting, 0);
    if (SerialLook.fresh) SerialLook.waiting = waiting;
    return waiting;
}

std::string SerialLineRead(int count) {
    int waiting = SerialLineWaiting();
    int want = std::min(count, waiting);
    std::string bytes;
    if (want <= 0) return bytes;
    if (Serial.transport == SerialTransport::Telnet) {
        bytes = Serial.telnet.keys.substr(0, static_cast<size_t>(want));
        Serial.telnet.keys.erase(0, bytes.size());
        return bytes;
    }
    bytes.resize(static_cast<size_t>(want));
    size_t got = 0;
    while (got < bytes.size()) {
        ssize_t n = read(Serial.inFd, bytes.data() + got, bytes.size() - got);
        if (n > 0) {
            got += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n == 0 || SerialIsHangUpError(errno)) SerialMarkHungUp();
        break;
    }
    bytes.resize(got);
    if (SerialLook.fresh) {
        // Bytes arriving since are left to the next wait, which sees them at once.
        SerialLook.waiting = waiting - static_cast<int>(got);
        SerialLook.readable = SerialLook.waiting > 0;
    }
    return bytes;
}

}  // namespace

// The caller's charset on the way in: what the door is told waits and
// reads are PC bytes.
int SerialWaiting() {
    int waiting = SerialLineWaiting();
    if (!SerialOpenFlag || !SerialCharsetReads()) return waiting;
    if (waiting > 0) SerialCharsetIn(SerialLineRead(waiting));
    return static_cast<int>(std::min<size_t>(SerialCharset.keys.size(), INT32_MAX));
}

std::string SerialRead(int count) {
    if (!SerialOpenFlag || !SerialCharsetReads()) return SerialLineRead(count);
    if (SerialCharset.keys.size() < static_cast<size_t>(std::max(count, 0))) SerialWaiting();
    return SerialCharsetTake(count);
}

namespace {

size_t SerialLineWriteBy(const std::string& bytes, int64_t deadline) {
    if (!SerialOpenFlag) PlatformErrorStop("file channel " + std::to_string(kRemoteChannel) + " is not open");
    SerialLook.fresh = false;
    if (Serial.transport == SerialTransport::Telnet) {
        // Earlier bytes first; the new ones are taken once they are queued.
        if (!SerialTelnetFlush(deadline)) return 0;
        TelnetSend(Serial.telnet, bytes);
        SerialTelnetFlush(deadline);
        return bytes.size();
    }
    if (Serial.transport != SerialTransport::Uart) {
        size_t done = SerialPutBy(bytes.data(), bytes.size(), deadline);
        RenderRefreshSoon();
        return done;
    }
    size_t done = 0;
    while (done < bytes.size() && !SerialHungUp) {
        // A modem takes a byte only with its handshake lines on; one byte at a
        // time, so it can stop us at any byte.
        if (!SerialAwaitHandshake()) break;
        ssize_t n = SerialPut(bytes.data() + done, 1);
        if (n < 0) break;
        done += static_cast<size_t>(n);
        SerialKeepQueueShort();
        RenderRefreshSoon();
    }
    return bytes.size();
}

// The caller's charset on the way out: the line takes the door's bytes
// encoded, and the count taken is in the door's bytes.
size_t SerialWriteBy(const std::string& bytes, int64_t deadline) {
    if (!SerialCharset.utf8) return SerialLineWriteBy(bytes, deadline);
    std::string& held = SerialCharset.held;
    if (!held.empty()) {
        held.erase(0, SerialLineWriteBy(held, deadline));
        if (!held.empty()) return 0;
    }
    std::string wire;
    CharsetEncode(bytes, wire);
    return SerialCharsetTaken(bytes, SerialLineWriteBy(wire, deadline), wire);
}

}  // namespace

void SerialWrite(const std::string& bytes) { SerialWriteBy(bytes, kSerialNoDeadline); }

size_t SerialWriteWithin(const std::string& bytes, int32_t maxMs) {
    return SerialWriteBy(bytes, ClockMonotonicMs() + std::max(maxMs, 0));
}

uint8_t SerialModemStatus(int16_t port) {
    if (!SerialOpenFlag || port != Serial.port) return 0;
    if (Serial.transport != SerialTransport::Uart) return SerialPeerGone() ? 0 : kModemNoLines;
    int lines = 0;
    if (ioctl(Serial.inFd, TIOCMGET, &lines) != 0) {
        SerialMarkHungUp();
        return 0;
    }
    uint8_t status = 0;
    if ((lines & TIOCM_CAR) && !SerialHungUp) status |= kModemDcd;
    if (lines & TIOCM_RNG) status |= kModemRi;
    if (lines & TIOCM_DSR) status |= kModemDsr;
    if (lines & TIOCM_CTS) status |= kModemCts;
    return status;
}

int SerialWaitFds(pollfd* slots, int room, int32_t& waitMs) {
    SerialLook.fresh = false;
    if (!SerialOpenFlag || room < 1) return 0;
    if (SerialHungUp) {
        waitMs = 0;  // the door has a hang-up to notice
        return 0;
    }
    // A modem's carrier shows on no descriptor: it is looked at between sleeps.
    if (Serial.transport == SerialTransport::Uart) waitMs = std::min(waitMs, kSerialModemLookMs);
    // Keys a telnet read took apart already wait for the door.
    if (Serial.transport == SerialTransport::Telnet && !Serial.telnet.keys.empty()) waitMs = 0;
    // So do keys the caller's charset has decoded, or the probe kept.
    if (!SerialCharset.keys.empty()) waitMs = 0;
    slots[0] = {Serial.inFd, POLLIN | POLLRDHUP, 0};
    // A telnet line that takes no more input until the door catches up is
    // watched for its hang-up only, and, while the answers wait unsent, for
    // room to send them.
    if (Serial.transport == SerialTransport::Telnet && !TelnetWantsInput(Serial.telnet)) {
        slots[0].events = POLLRDHUP;
        if (Serial.telnet.wire.size() >= kTelnetWireMost) {
            if (Serial.outFd == Serial.inFd) {
                slots[0].events |= POLLOUT;
            } else if (room >= 2) {
                slots[1] = {Serial.outFd, POLLOUT, 0};
                return 2;
            }
        }
    }
    return 1;
}

void SerialWaitDone(const pollfd* slots, int count) {
    if (count < 1) return;
    if (slots[0].revents & (POLLHUP | POLLERR | POLLNVAL | POLLRDHUP)) SerialMarkHungUp();
    // A telnet line's bytes may be all negotiation: it is looked at as before.
    if (Serial.transport == SerialTransport::Telnet) {
        if (count > 1 && (slots[1].revents & (POLLHUP | POLLERR | POLLNVAL))) SerialMarkHungUp();
        bool writable = (slots[0].revents & POLLOUT) || (count > 1 && (slots[1].revents & POLLOUT));
        if (writable && !SerialHungUp) SerialTelnetFlush(ClockMonotonicMs());
        return;
    }
    SerialLook = SerialWaitLook{true, (slots[0].revents & POLLIN) != 0, -1};
}

void SerialNoteHangUp() { SerialHungUp = 1; }

void SerialEmergencyRestore() {
    int fd = SerialRestoreFd;
    if (fd >= 0) tcsetattr(fd, TCSANOW, &SerialHostModes);
}
