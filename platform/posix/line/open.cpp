// Opening and closing the caller's line, on top of the line's files: the
// kind the port names opens in its own way, and from then on every kind
// shares the one path of line.cpp. COMn is the device named by DOOR_COMn
// (default /dev/ttyS0 to /dev/ttyS3); the value "stdio" puts the caller on
// standard input and output, as Linux BBS software starts native doors, and
// "telnet" puts there a caller who is a telnet connection.
//
// The line's terminal modes are given back at close as the host had them,
// except that hang-up on close stays off.
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "platform/internal.h"
#include "platform/line/codec.h"
#include "platform/platform.h"
#include "platform/posix/line/line.h"
#include "platform/posix/line/pace.h"
#include "platform/posix/program/program.h"
#include "platform/posix/screen/render.h"
#include "platform/program/program_end.h"

namespace {

// The host set the line up for us by name: each kind opens in its own way.
void LineOpenByName(const std::string& name) {
    bool inheritedTelnet = false;
    std::string inheritedNumber;
    bool tcpTelnet = false;
    if (name == "stdio" || name == "telnet") {
        LineOpenStdio(name == "telnet");
    } else if (LineTcpName(name, tcpTelnet)) {
        LineOpenTcp(name, tcpTelnet);
    } else if (LineInheritedName(name, inheritedTelnet, inheritedNumber)) {
        if (inheritedTelnet && !TelnetAvailable())
            PlatformErrorStop("cannot open the telnet line " + name +
                              ": this door was built without libtelnet");
        LineOpenInherited(name, inheritedTelnet, inheritedNumber);
    } else {
        LineOpenNamed(name);
    }
}

}  // namespace

void SerialOpen(int16_t channel, const std::string& openText) {
    SerialSettings settings;
    if (!SerialParseOpenText(openText, settings))
        PlatformErrorStop("cannot open the serial line: bad open text \"" + openText + "\"");
    if (LineOpenFlag) PlatformErrorStop("cannot open the serial line: it is already open");
    LineJoinWait();
    ProgramEnd.closeLine = SerialClose;  // the program's ends close the line from now on
    CodecOpen();

    CallerLine = LineRecord{};
    CallerLine.port = settings.port;
    CallerLine.speed = settings.speed;
    CallerLine.channel = channel;
    std::string name = "DOOR_COM" + std::to_string(settings.port);
    std::string from;
    std::string device = LinePortName(settings.port, from);
    LineHungUp = 0;
    LineHangUpSignalled = 0;
    LineIoOpen();
    // The operator's screen is what the line may have to ask to give up the
    // terminal, and to catch up with what the caller took.
    LineScreen = {RenderSuppress, RenderRefreshSoon};
    // A write to a line that has hung up must fail, not end the program, even
    // in a door that never called PlatformStart.
    struct sigaction pipe = {};
    if (sigaction(SIGPIPE, nullptr, &pipe) == 0 && pipe.sa_handler == SIG_DFL) signal(SIGPIPE, SIG_IGN);
    if (device == "telnet" && !TelnetAvailable())
        PlatformErrorStop("cannot open the telnet line named by " + name +
                          ": this door was built without libtelnet");
    // A bad keepalive setting stops the door before it connects anywhere.
    const LineKeepAlive keepAlive = LineKeepAliveSetting();
    LineOpenByName(device);
    LineTuneSockets(keepAlive);
    LinePaceOpen();
    // The session's first byte goes out on its own: the caller sees the door
    // answer at once, and the operator's screen is set up while the rest of
    // the first screen is made.
    CallerLine.blockLimit = 1;
    CallerLine.lastTakenMs = ClockMonotonicMs();
    LineOpenFlag = 1;
    if (!CallerLine.wire.empty()) LinePush();  // the telnet codec's opening requests
}

void SerialClose() {
    if (!LineOpenFlag) return;
    LineLastOutput();
    LineOpenFlag = 0;
    LinePaceClose();
    CodecClose();
    int restoreFd = LineRestoreFd;
    LineRestoreFd = -1;
    if (restoreFd >= 0) {
        // A modem's last bytes go out at the door's speed; elsewhere output
        // still queued for a stalled reader must not hold up the end.
        tcsetattr(restoreFd, CallerLine.kind == LineKind::Uart ? TCSADRAIN : TCSANOW, &LineHostModes);
    }
    if (CallerLine.ownOutFd) close(CallerLine.outFd);
    if (CallerLine.ownInFd) close(CallerLine.inFd);
    CallerLine = LineRecord{};
}
