// TCP connections for the tests of a caller on TCP: a listener of the test,
// its accepted connection, and the options the door set on its own socket,
// read through a copy of the door's descriptor.
#pragma once

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <string>

namespace reliability {

// A listener on the loopback of the family, on a port the kernel chose.
inline int ListenOnLoopback(int family, int& port) {
    int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_storage address{};
    socklen_t size;
    if (family == AF_INET6) {
        auto* six = reinterpret_cast<sockaddr_in6*>(&address);
        six->sin6_family = AF_INET6;
        six->sin6_addr = in6addr_loopback;
        size = sizeof *six;
    } else {
        auto* four = reinterpret_cast<sockaddr_in*>(&address);
        four->sin_family = AF_INET;
        four->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        size = sizeof *four;
    }
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 || listen(fd, 4) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        if (fd >= 0) close(fd);
        return -1;
    }
    port = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&address)->sin6_port
                                    : reinterpret_cast<sockaddr_in*>(&address)->sin_port);
    return fd;
}

// The next connection to the listener, non-blocking, or -1 when none comes
// within timeoutMs.
inline int AcceptWithin(int listener, int timeoutMs) {
    pollfd p{listener, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) != 1) return -1;
    return accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
}

// A connected pair over the loopback: the caller's end and the host's end.
inline bool LoopbackPair(int& caller, int& host) {
    int port = 0;
    int listener = ListenOnLoopback(AF_INET, port);
    if (listener < 0) return false;
    caller = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    bool ok = caller >= 0 && connect(caller, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    host = ok ? AcceptWithin(listener, 2000) : -1;
    close(listener);
    return ok && host >= 0;
}

struct TcpOptions {
    int noDelay = -1, keepAlive = -1, idle = -1, interval = -1, count = -1, userTimeoutMs = -1;
};

inline TcpOptions ReadTcpOptions(int fd) {
    TcpOptions o;
    auto get = [fd](int level, int name, int& value) {
        socklen_t size = sizeof value;
        getsockopt(fd, level, name, &value, &size);
    };
    get(IPPROTO_TCP, TCP_NODELAY, o.noDelay);
    get(SOL_SOCKET, SO_KEEPALIVE, o.keepAlive);
    get(IPPROTO_TCP, TCP_KEEPIDLE, o.idle);
    get(IPPROTO_TCP, TCP_KEEPINTVL, o.interval);
    get(IPPROTO_TCP, TCP_KEEPCNT, o.count);
    get(IPPROTO_TCP, TCP_USER_TIMEOUT, o.userTimeoutMs);
    return o;
}

inline bool SameAddress(const sockaddr_storage& a, const sockaddr_storage& b) {
    if (a.ss_family != b.ss_family) return false;
    if (a.ss_family == AF_INET) {
        auto &x = reinterpret_cast<const sockaddr_in&>(a), &y = reinterpret_cast<const sockaddr_in&>(b);
        return x.sin_port == y.sin_port && x.sin_addr.s_addr == y.sin_addr.s_addr;
    }
    auto &x = reinterpret_cast<const sockaddr_in6&>(a), &y = reinterpret_cast<const sockaddr_in6&>(b);
    return x.sin6_port == y.sin6_port && std::memcmp(&x.sin6_addr, &y.sin6_addr, sizeof x.sin6_addr) == 0;
}

// The options of the socket a running program holds whose own address is
// `local` (for the door's end of a connection the test accepted: the
// accepted socket's peer address when the door connected, its own address
// when the door was handed the test's end). Read through a copy of the
// program's descriptor (pidfd_getfd); nothing when no descriptor matches.
inline std::optional<TcpOptions> ProgramSocketOptions(pid_t pid, const sockaddr_storage& local) {
    int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0) return std::nullopt;
    std::optional<TcpOptions> found;
    std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    DIR* fds = opendir(dir.c_str());
    for (dirent* entry; fds != nullptr && !found && (entry = readdir(fds)) != nullptr;) {
        if (entry->d_name[0] == '.') continue;
        int copy = static_cast<int>(syscall(SYS_pidfd_getfd, pidfd, std::atoi(entry->d_name), 0));
        if (copy < 0) continue;
        sockaddr_storage address{};
        socklen_t size = sizeof address;
        if (getsockname(copy, reinterpret_cast<sockaddr*>(&address), &size) == 0 &&
            SameAddress(address, local))
            found = ReadTcpOptions(copy);
        close(copy);
    }
    if (fds != nullptr) closedir(fds);
    close(pidfd);
    return found;
}

inline sockaddr_storage LocalAddress(int fd) {
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    return address;
}

inline sockaddr_storage PeerAddress(int fd) {
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    getpeername(fd, reinterpret_cast<sockaddr*>(&address), &size);
    return address;
}

}  // namespace reliability
