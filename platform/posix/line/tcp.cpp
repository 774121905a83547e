// A caller's line the door connects to itself: BBS software that hands a
// door its caller as a TCP listener on this machine ("tcp:HOST:PORT",
// "telnet-tcp:HOST:PORT") waits for the door to connect there, and then
// passes the caller's bytes through that connection. HOST is an IPv4 or an
// IPv6 address (in brackets) or a name the machine resolves, such as
// localhost; PORT is a number. A listener that refuses, or does not answer
// within a few seconds, is an error stop that names the address.
//
// The connection is the door's, but its far end is the host's: at the end
// the door closes it without shutdown(), as it does an inherited socket,
// and the host goes on with its caller.
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/line/telnet.h"
#include "platform/platform.h"
#include "platform/posix/line/line.h"
#include "platform/posix/program/program.h"

namespace {

constexpr const char* kLineTcpPrefix = "tcp:";
constexpr const char* kLineTelnetTcpPrefix = "telnet-tcp:";
// How long a connect may take before the listener counts as not there.
constexpr int64_t kLineConnectMs = 10000;

bool LineIsPortNumber(const std::string& port) {
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos)
        return false;
    long number = std::strtol(port.c_str(), nullptr, 10);
    return number >= 1 && number <= 65535;
}

std::string LineAddressText(const sockaddr* address, socklen_t size) {
    char host[NI_MAXHOST], port[NI_MAXSERV];
    if (getnameinfo(address, size, host, sizeof host, port, sizeof port, NI_NUMERICHOST | NI_NUMERICSERV) !=
        0)
        return "an address of unknown form";
    return std::string(host) + " port " + port;
}

// Waits for a non-blocking connect to finish, until the deadline; 0 when it
// did, else the error.
int LineAwaitConnect(int fd, int64_t deadline) {
    for (;;) {
        int64_t left = deadline - ClockMonotonicMs();
        if (left <= 0) return ETIMEDOUT;
        pollfd p = {fd, POLLOUT, 0};
        int ready = poll(&p, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return errno;
        if (ready == 0) continue;
        int error = 0;
        socklen_t size = sizeof error;
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return errno;
        return error;
    }
}

// A connected socket to one of the addresses, or -1 with what each said.
int LineConnectAny(const addrinfo* addresses, std::string& why) {
    const int64_t deadline = ClockMonotonicMs() + kLineConnectMs;
    for (const addrinfo* a = addresses; a != nullptr; a = a->ai_next) {
        std::string where = LineAddressText(a->ai_addr, a->ai_addrlen);
        int fd = socket(a->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        int error = fd < 0 ? errno : 0;
        if (fd >= 0 && connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
            error = errno == EINPROGRESS ? LineAwaitConnect(fd, deadline) : errno;
        }
        if (error == 0) return fd;
        if (fd >= 0) close(fd);
        if (!why.empty()) why += "; ";
        why += "cannot connect to " + where + ": " +
               (error == ETIMEDOUT ? "no answer within " + std::to_string(kLineConnectMs / 1000) + " seconds"
                                   : std::string(std::strerror(error)));
    }
    return -1;
}

}  // namespace

bool LineTcpName(const std::string& lineName, bool& telnet) {
    if (lineName.rfind(kLineTcpPrefix, 0) == 0) {
        telnet = false;
        return true;
    }
    if (lineName.rfind(kLineTelnetTcpPrefix, 0) == 0) {
        telnet = true;
        return true;
    }
    return false;
}

bool LineTcpAddress(const std::string& lineName, std::string& host, std::string& port, std::string& why) {
    bool telnet = false;
    if (!LineTcpName(lineName, telnet)) return false;
    std::string rest = lineName.substr(std::strlen(telnet ? kLineTelnetTcpPrefix : kLineTcpPrefix));
    size_t colon;
    if (!rest.empty() && rest[0] == '[') {
        size_t close = rest.find(']');
        if (close == std::string::npos || close + 1 >= rest.size() || rest[close + 1] != ':') {
            why = "an IPv6 address in brackets is followed by :PORT, as [::1]:5000";
            return false;
        }
        host = rest.substr(1, close - 1);
        colon = close + 1;
    } else {
        colon = rest.rfind(':');
        if (colon == std::string::npos) {
            why = "no port: the form is " + std::string(telnet ? kLineTelnetTcpPrefix : kLineTcpPrefix) +
                  "HOST:PORT";
            return false;
        }
        host = rest.substr(0, colon);
        if (host.find(':') != std::string::npos) {
            why = "an IPv6 address goes in brackets, as [::1]:5000";
            return false;
        }
    }
    port = rest.substr(colon + 1);
    if (host.empty()) {
        why = "no host before the port";
        return false;
    }
    if (!LineIsPortNumber(port)) {
        why = "\"" + port + "\" is not a port number (1 to 65535)";
        return false;
    }
    return true;
}

void LineOpenTcp(const std::string& lineName, bool telnet) {
    const std::string failed = "cannot open the caller's line " + lineName + ": ";
    std::string host, port, why;
    if (!LineTcpAddress(lineName, host, port, why)) PlatformErrorStop(failed + why);
    if (telnet && !TelnetAvailable())
        PlatformErrorStop("cannot open the telnet line " + lineName +
                          ": this door was built without libtelnet");
    addrinfo hints = {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* addresses = nullptr;
    int found = getaddrinfo(host.c_str(), port.c_str(), &hints, &addresses);
    if (found != 0)
        PlatformErrorStop(failed + "cannot find " + host + ": " +
                          (found == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(found)));
    int fd = LineConnectAny(addresses, why);
    freeaddrinfo(addresses);
    if (fd < 0) PlatformErrorStop(failed + why);
    CallerLine.kind = LineKind::Tcp;
    CallerLine.device =
        std::string(telnet ? "the telnet connection" : "the connection") + " to " + host + " port " + port;
    CallerLine.inFd = CallerLine.outFd = fd;
    CallerLine.inIsSocket = CallerLine.outIsSocket = true;
    CallerLine.ownInFd = true;
    if (telnet) LineStartTelnet();
}
