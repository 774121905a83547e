// The open line's state, at the bottom of the line's files: the record every
// kind of line fills in, the flags the signal handlers read, the host's
// terminal taken raw, and what the line asks of the operator's screen.
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/line/codec.h"
#include "platform/platform.h"
#include "platform/posix/line/line.h"

LineRecord CallerLine;
volatile sig_atomic_t LineOpenFlag = 0;
volatile sig_atomic_t LineHungUp = 0;
volatile sig_atomic_t LineHangUpSignalled = 0;
volatile sig_atomic_t LineRestoreFd = -1;
struct termios LineHostModes;
LineScreenCalls LineScreen;

void LineMarkHungUp() { LineHungUp = 1; }

void LineTakeHostTerminal(int fd) {
    if (!isatty(fd) || tcgetattr(fd, &LineHostModes) != 0) return;
    struct termios raw = LineHostModes;
    cfmakeraw(&raw);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (tcsetattr(fd, TCSANOW, &raw) == 0) LineRestoreFd = fd;
}

void LineStartTelnet() {
    if (!CodecStartTelnet(CallerLine.wire))
        PlatformErrorStop("cannot start telnet on " + CallerLine.device + ": out of memory");
}

bool LineIsHangUpError(int error) {
    // ETIMEDOUT: a TCP caller gone silent (keepalive or sent data unanswered).
    return error == EIO || error == EPIPE || error == ECONNRESET || error == ENXIO || error == ENOTCONN ||
           error == ESHUTDOWN || error == ENODEV || error == ETIMEDOUT;
}

void LineTimeOut() { PlatformErrorStop("serial device time-out: " + CallerLine.device); }

void LineScreenGivesUpTerminal() {
    if (LineScreen.giveUpTerminal != nullptr) LineScreen.giveUpTerminal();
}

void LineScreenCatchUp() {
    if (LineScreen.catchUp != nullptr) LineScreen.catchUp();
}

bool SerialIsOpen() { return LineOpenFlag != 0; }

void SerialNoteHangUp() {
    LineHangUpSignalled = 1;
    LineHungUp = 1;
}
