// Terminal devices as the caller's line: a serial port with modem lines
// (handshake from CTS and DSR, carrier from DCD, the output queue kept short
// so that the local copy keeps pace), or a pty or terminal without them.
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <string>

#include "platform/platform.h"
#include "platform/posix/line/line.h"
#include "platform/posix/program/program.h"

namespace {

constexpr int kTerminalTimeoutMs = 1000;     // a modem's handshake or queue not moving: device time-out
constexpr int kTerminalHandshakeLookMs = 5;  // how often CTS and DSR are looked at while down
constexpr int kTerminalQueueMs = 20;         // line time the output queue may hold
constexpr long kTerminalQueueLookMs = 50;    // longest sleep while the queue drains
constexpr uint8_t kModemRi = 0x40, kModemDsr = 0x20, kModemCts = 0x10;

// The termios code of each speed of kSerialSpeeds, in the same order.
constexpr speed_t kTerminalSpeedCodes[] = {B75,   B110,  B150,  B300,   B600,   B1200,  B1800,
                                           B2400, B4800, B9600, B19200, B38400, B57600, B115200};
static_assert(std::size(kTerminalSpeedCodes) == kSerialSpeeds.size());

// The open text was checked, so the speed is one of the table's.
speed_t TerminalSpeedCode(long speed) {
    for (size_t i = 0; i < kSerialSpeeds.size(); ++i)
        if (kSerialSpeeds[i] == speed) return kTerminalSpeedCodes[i];
    return B115200;
}

}  // namespace

void LineSetUpTerminal(int fd, const std::string& path) {
    struct termios modes;
    if (tcgetattr(fd, &modes) != 0) {
        int error = errno;
        close(fd);
        PlatformErrorStop("cannot set up serial device " + path + ": " + std::strerror(error));
    }
    // Given back at close as they were, but without hang-up on close: DTR
    // stays raised after the door, as the host needs it.
    LineHostModes = modes;
    LineHostModes.c_cflag &= ~HUPCL;
    cfmakeraw(&modes);
    // 8N1, no modem control by the kernel: open never waits for DCD, and with
    // HUPCL off closing leaves DTR raised, so ending the door never hangs up
    // the caller.
    modes.c_cflag &= ~(CSIZE | PARENB | CSTOPB | HUPCL | CRTSCTS);
    modes.c_cflag |= CS8 | CREAD | CLOCAL;
    modes.c_cc[VMIN] = 1;
    modes.c_cc[VTIME] = 0;
    cfsetispeed(&modes, TerminalSpeedCode(CallerLine.speed));
    cfsetospeed(&modes, TerminalSpeedCode(CallerLine.speed));
    if (tcsetattr(fd, TCSANOW, &modes) != 0) {
        int error = errno;
        tcsetattr(fd, TCSANOW, &LineHostModes);
        close(fd);
        PlatformErrorStop("cannot set up serial device " + path + ": " + std::strerror(error));
    }
    LineRestoreFd = fd;
    CallerLine.kind = LineKind::Pty;
    int lines = 0;
    if (ioctl(fd, TIOCMGET, &lines) == 0) {
        CallerLine.kind = LineKind::Uart;
        int raise = TIOCM_DTR | TIOCM_RTS;
        ioctl(fd, TIOCMBIS, &raise);
    }
    CallerLine.inFd = CallerLine.outFd = fd;
    CallerLine.ownInFd = true;
}

// A modem without carrier will never take the byte: that is the caller gone,
// not a device time-out, so the line counts as hung up and the door's next
// carrier test ends the run.
bool LineUartAwaitHandshake() {
    int64_t deadline = ClockMonotonicMs() + kTerminalTimeoutMs;
    for (;;) {
        int lines = 0;
        if (ioctl(CallerLine.outFd, TIOCMGET, &lines) != 0) {
            LineMarkHungUp();
            return false;
        }
        if ((lines & TIOCM_CTS) && (lines & TIOCM_DSR)) return true;
        if (!(lines & TIOCM_CAR)) {
            LineMarkHungUp();
            return false;
        }
        if (ClockMonotonicMs() >= deadline) LineTimeOut();
        ProgramWaitUntil(ClockMonotonicMs() + kTerminalHandshakeLookMs, WaitWake::Time);
    }
}

void LineUartKeepQueueShort() {
    const long bytesPerSec = std::max(1L, CallerLine.speed / 10);
    const int limit = static_cast<int>(std::max(1L, bytesPerSec * kTerminalQueueMs / 1000));
    int64_t deadline = ClockMonotonicMs() + kTerminalTimeoutMs;
    int last = -1;
    int queued = 0;
    while (ioctl(CallerLine.outFd, TIOCOUTQ, &queued) == 0 && queued > limit) {
        if (queued != last)
            deadline = ClockMonotonicMs() + kTerminalTimeoutMs;
        else if (ClockMonotonicMs() >= deadline)
            LineTimeOut();
        last = queued;
        long ms = (queued - limit) * 1000L / bytesPerSec + 1;
        ProgramWaitUntil(ClockMonotonicMs() + std::min(ms, kTerminalQueueLookMs), WaitWake::Time);
    }
}

uint8_t LineUartModemStatus() {
    int lines = 0;
    if (ioctl(CallerLine.inFd, TIOCMGET, &lines) != 0) {
        LineMarkHungUp();
        return 0;
    }
    uint8_t status = 0;
    if ((lines & TIOCM_CAR) && !LineHungUp) status |= kModemCarrier;
    if (lines & TIOCM_RNG) status |= kModemRi;
    if (lines & TIOCM_DSR) status |= kModemDsr;
    if (lines & TIOCM_CTS) status |= kModemCts;
    return status;
}

// A serial port takes one byte at a time, each once the modem's handshake
// lines allow it, and its queue is kept short so that the operator's screen
// shows what the caller sees as the caller sees it.
void LineUartWrite(const std::string& bytes) {
    for (size_t done = 0; done < bytes.size() && !LineHungUp;) {
        if (!LineUartAwaitHandshake()) break;
        int64_t deadline = ClockMonotonicMs() + kTerminalTimeoutMs;
        ssize_t n;
        while ((n = write(CallerLine.outFd, bytes.data() + done, 1)) < 0 &&
               (errno == EINTR || errno == EAGAIN)) {
            if (errno == EINTR) continue;
            if (ClockMonotonicMs() >= deadline) LineTimeOut();
            ProgramWaitUntil(ClockMonotonicMs() + kTerminalHandshakeLookMs, WaitWake::Time);
        }
        if (n > 0) {
            ++done;
            LineUartKeepQueueShort();
            LineScreenCatchUp();
            continue;
        }
        if (n == 0 || LineIsHangUpError(errno)) {
            LineMarkHungUp();
            break;
        }
        PlatformErrorStop("cannot write to " + CallerLine.device + ": " + std::strerror(errno));
    }
}
