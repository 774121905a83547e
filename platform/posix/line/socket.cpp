// A caller's line on a TCP connection, however it came to the door (socket
// activation, a socket inherited or on standard input and output, the
// door's own connection to the host's listener), is set up the same way:
//   - small writes go out at once (TCP_NODELAY): a prompt or the first bytes
//     of a screen do not wait for the caller's delayed acknowledgement;
//   - a caller who has gone without a word (a router that died, a cable
//     pulled) is noticed: keepalive probes once the line is idle, and a
//     bound on how long sent data may stay unacknowledged (TCP_USER_TIMEOUT,
//     the same time as the probes take), so that the door never writes into
//     a dead connection until the caller's time is up. The connection then
//     fails, and the door ends as for any caller who hangs up.
// Other kinds of line (a pty, a pipe, a Unix socket) are left as they are.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <string>

#include "platform/internal.h"
#include "platform/platform.h"
#include "platform/posix/line/line.h"

namespace {

// How long an idle connection waits before its first probe, the time between
// probes, and how many go unanswered before it counts as dead.
constexpr int kLineKeepIdleSecs = 60;
constexpr int kLineKeepIntervalSecs = 10;
constexpr int kLineKeepCount = 3;
// The largest values Linux takes for each.
constexpr long kLineKeepMostSecs = 32767;
constexpr long kLineKeepMostCount = 127;

bool LineIsTcp(int fd) {
    int domain = 0, protocol = 0;
    socklen_t size = sizeof domain;
    if (getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &size) != 0) return false;
    size = sizeof protocol;
    if (getsockopt(fd, SOL_SOCKET, SO_PROTOCOL, &protocol, &size) != 0) return false;
    return (domain == AF_INET || domain == AF_INET6) && protocol == IPPROTO_TCP;
}

// One whole number from 1 to most at the front of text; the rest after it.
bool LineTakeNumber(const char*& text, long most, int& value) {
    char* end = nullptr;
    if (*text < '0' || *text > '9') return false;
    long number = std::strtol(text, &end, 10);
    if (number < 1 || number > most) return false;
    value = static_cast<int>(number);
    text = end;
    return true;
}

[[noreturn]] void LineBadKeepAlive(const char* value) {
    PlatformErrorStop("DOOR_KEEPALIVE is \"" + PlatformVisibleText(value) +
                      "\": it is IDLE,INTERVAL,COUNT, whole seconds and a number of probes, e.g. 60,10,3");
}

void LineSetOption(int fd, int level, int name, int value) {
    // A connection that refuses one of them still carries the caller.
    (void)setsockopt(fd, level, name, &value, sizeof value);
}

}  // namespace

LineKeepAlive LineKeepAliveSetting() {
    LineKeepAlive keep{kLineKeepIdleSecs, kLineKeepIntervalSecs, kLineKeepCount};
    const char* value = std::getenv("DOOR_KEEPALIVE");
    if (value == nullptr || *value == '\0') return keep;
    const char* at = value;
    if (!LineTakeNumber(at, kLineKeepMostSecs, keep.idleSecs) || *at++ != ',' ||
        !LineTakeNumber(at, kLineKeepMostSecs, keep.intervalSecs) || *at++ != ',' ||
        !LineTakeNumber(at, kLineKeepMostCount, keep.count) || *at != '\0')
        LineBadKeepAlive(value);
    return keep;
}

void LineTuneSockets(const LineKeepAlive& keep) {
    for (int fd : {CallerLine.inFd, CallerLine.outFd}) {
        if (fd < 0 || !LineIsTcp(fd)) continue;
        LineSetOption(fd, IPPROTO_TCP, TCP_NODELAY, 1);
        LineSetOption(fd, SOL_SOCKET, SO_KEEPALIVE, 1);
        LineSetOption(fd, IPPROTO_TCP, TCP_KEEPIDLE, keep.idleSecs);
        LineSetOption(fd, IPPROTO_TCP, TCP_KEEPINTVL, keep.intervalSecs);
        LineSetOption(fd, IPPROTO_TCP, TCP_KEEPCNT, keep.count);
        // Data the caller does not acknowledge ends the connection in the
        // time the probes take to find a silent one.
        long long userMs = (keep.idleSecs + static_cast<long long>(keep.intervalSecs) * keep.count) * 1000;
        LineSetOption(fd, IPPROTO_TCP, TCP_USER_TIMEOUT,
                      static_cast<int>(std::min<long long>(userMs, INT_MAX)));
    }
}
