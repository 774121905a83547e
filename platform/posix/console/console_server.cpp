// The door's half of the attachable operator console: the listening socket,
// the viewers attached to it, and the frames they are sent. Nothing here ever
// waits: sockets are non-blocking, each viewer holds at most one frame that
// the socket has not taken yet, and a new frame is made only once that one is
// gone, as the difference between what the viewer was last sent and the
// screen now. A viewer that stops reading therefore holds up nothing, and
// when it reads again it gets the screen as it is.
#include "platform/posix/console/console_server.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/console/console_wire.h"
#include "platform/platform.h"
#include "platform/posix/program/program.h"
#include "platform/posix/program/started.h"
#include "platform/posix/screen/key_queue.h"
#include "platform/posix/screen/screen_state.h"
#include "platform/screen/console_model.h"

namespace {

constexpr int64_t kConsoleFrameMs = 15;         // as the terminal's own screen
constexpr int kConsoleSendBufferBytes = 32768;  // the kernel's backlog per viewer
constexpr int kConsoleListenBacklog = 8;
constexpr size_t kConsoleReadBytes = 512;
constexpr int kConsoleReadsPerTurn = 4;  // a viewer cannot keep the door reading

enum class ServerPhase { Off, Armed, Listening };
enum class ClientKind { Hello, Viewer };

struct ConsoleClient {
    int fd = -1;
    ClientKind kind = ClientKind::Hello;
    uint64_t order = 0;  // when it connected, to let the oldest silent one go
    bool shownValid = false;
    bool anyByte = false;  // something came: a first byte of 'L' or 'A' is a viewer of the first release
    ConsoleWireDecoder decoder;
    ConsoleModelRecord shown;
    std::string out;  // the frame the socket has not taken all of yet
    size_t outDone = 0;
};

struct ConsoleServerRecord {
    ServerPhase phase = ServerPhase::Off;
    int listenFd = -1;
    // Made at the first connect and let go with the last client: a door
    // nobody watches keeps no pages for viewers.
    std::unique_ptr<ConsoleClient[]> clients;
    int clientCount = 0;
    uint64_t connects = 0;
    int64_t lastFrameMs = 0;
    std::string socketPath;
    bool exitHook = false;
    bool disabled = false;
    // Out of descriptors for a connect: the listening socket is left out of
    // waits until the next refresh, so a wait does not spin on it.
    bool acceptStalled = false;
};

ConsoleServerRecord Server;

// What ConsoleServerEmergencyRemove needs, ready before any signal comes.
char gConsoleSocketPath[sizeof(sockaddr_un::sun_path)];
volatile sig_atomic_t gConsoleSocketArmed = 0;
volatile sig_atomic_t gConsoleConnectPending = 0;

extern "C" void ConsoleOnConnectSignal(int) { gConsoleConnectPending = 1; }

int64_t ConsoleNowMs() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// A problem the door runs on despite: told in the system log, and on
// standard error unless that is the caller's connection too (a BBS may hand
// the door one socket for all three).
void ConsoleWarn(const std::string& line) {
    std::string shown = PlatformVisibleText(line);
    struct stat err, in, out;
    bool stderrOpen = fstat(STDERR_FILENO, &err) == 0;
    bool sameAsIn =
        stderrOpen && fstat(STDIN_FILENO, &in) == 0 && in.st_dev == err.st_dev && in.st_ino == err.st_ino;
    bool sameAsOut =
        stderrOpen && fstat(STDOUT_FILENO, &out) == 0 && out.st_dev == err.st_dev && out.st_ino == err.st_ino;
    if (stderrOpen && !sameAsIn && !sameAsOut) {
        std::string text = shown + "\n";
        (void)!write(STDERR_FILENO, text.data(), text.size());
    }
    PlatformLog(LogLevel::Warning, shown);
}

std::string ConsoleJoined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += (text.empty() ? "" : "; ") + line;
    return text;
}

void ConsoleNotServed(const std::string& why) { ConsoleWarn("operator console not served: " + why); }

// PID.sock, or PID.new while a door sets it up.
bool ConsoleSocketName(const char* name, long& pid) {
    char* end = nullptr;
    if (name[0] < '0' || name[0] > '9') return false;
    pid = std::strtol(name, &end, 10);
    return pid > 0 && (std::strcmp(end, ".sock") == 0 || std::strcmp(end, ".new") == 0);
}

// Sockets of doors that no longer run (killed, so they could not remove
// them). Whether the door still runs is asked of the kernel, not of the
// socket: a connect would wake every door on the machine.
void ConsoleRemoveStale(const std::string& dir) {
    DIR* listing = opendir(dir.c_str());
    if (listing == nullptr) return;
    while (dirent* entry = readdir(listing)) {
        long pid = 0;
        if (!ConsoleSocketName(entry->d_name, pid)) continue;
        if (pid == getpid() || (kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH))
            unlinkat(dirfd(listing), entry->d_name, 0);
    }
    closedir(listing);
}

// A connect while the door is busy sending raises SIGIO, so the output
// path can notice a new viewer by a flag alone. Only where nobody else
// uses the signal; otherwise connects wait for the door's next pause.
void ConsoleSignalConnects(int fd) {
    struct sigaction old = {};
    if (sigaction(SIGIO, nullptr, &old) == 0 &&
        ((old.sa_handler == SIG_DFL && !(old.sa_flags & SA_SIGINFO)) || ProgramSignalEndsTidily(old))) {
        struct sigaction action = {};
        action.sa_handler = ConsoleOnConnectSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        if (sigaction(SIGIO, &action, nullptr) == 0 && fcntl(fd, F_SETOWN, getpid()) == 0) {
            int flags = fcntl(fd, F_GETFL);
            if (flags >= 0) fcntl(fd, F_SETFL, flags | O_ASYNC);
        }
    }
}

void ConsoleListen() {
    Server.phase = ServerPhase::Off;  // unless all of this works
    std::string dir;
    std::vector<std::string> passed;
    if (!ConsoleChooseDirectory(dir, passed)) {
        ConsoleNotServed(ConsoleJoined(passed));
        return;
    }
    if (!passed.empty()) ConsoleWarn("operator console in " + dir + ": " + ConsoleJoined(passed));
    ConsoleRemoveStale(dir);
    // Bound and listening under a name doorconsole does not look at, then
    // renamed: a socket under the real name always answers, so a viewer that
    // finds one refusing knows it is a dead door's.
    std::string path = dir + "/" + std::to_string(getpid()) + ".sock";
    std::string setup = dir + "/" + std::to_string(getpid()) + ".new";
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        ConsoleNotServed(path + ": the path is too long for a socket");
        return;
    }
    std::memcpy(address.sun_path, setup.c_str(), setup.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        ConsoleNotServed(std::string("socket: ") + std::strerror(errno));
        return;
    }
    mode_t mask = umask(0077);
    int bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    int bindError = errno;
    umask(mask);
    if (bound != 0 || listen(fd, kConsoleListenBacklog) != 0 || rename(setup.c_str(), path.c_str()) != 0) {
        ConsoleNotServed(path + ": " + std::strerror(bound != 0 ? bindError : errno));
        if (bound == 0) unlink(setup.c_str());
        close(fd);
        return;
    }
    std::memcpy(gConsoleSocketPath, path.c_str(), path.size() + 1);
    gConsoleSocketArmed = 1;
    Server.listenFd = fd;
    Server.socketPath = path;
    Server.phase = ServerPhase::Listening;
    if (!Server.exitHook) {
        Server.exitHook = true;
        std::atexit(ConsoleServerStop);  // a door that returns from main removes it too
    }

    ConsoleSignalConnects(fd);
}

bool ConsoleServing() {
    if (Server.phase == ServerPhase::Armed) {
        // Drawn on a terminal of its own, the door needs no console; should
        // that screen be given up later (the caller turns out to be on it),
        // the next refresh starts one.
        if (RenderActive()) return false;
        ConsoleListen();
    }
    return Server.phase == ServerPhase::Listening;
}

void ConsoleDrop(int index) {
    close(Server.clients[index].fd);
    // The last one moves into the gap.
    if (index != Server.clientCount - 1)
        std::swap(Server.clients[index], Server.clients[Server.clientCount - 1]);
    ConsoleClient& gone = Server.clients[Server.clientCount - 1];
    gone.fd = -1;
    gone.out.clear();
    gone.outDone = 0;
    if (--Server.clientCount == 0) Server.clients.reset();
}

// Hands the socket what it takes of the pending frame; false when the viewer
// has gone.
bool ConsoleFlush(ConsoleClient& client) {
    while (client.outDone < client.out.size()) {
        ssize_t n = send(client.fd, client.out.data() + client.outDone, client.out.size() - client.outDone,
                         MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            client.outDone += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
    client.out.clear();
    client.outDone = 0;
    return true;
}

// The next frame for a viewer, once the last one is all gone.
bool ConsoleSendFrame(ConsoleClient& client) {
    if (!ConsoleFlush(client)) return false;
    if (!client.out.empty()) return true;  // the socket is full: the viewer catches up later
    client.out = ConsoleWireFrame(ConsoleModel, client.shown, !client.shownValid);
    client.shownValid = true;
    return ConsoleFlush(client);
}

void ConsoleAccept() {
    for (;;) {
        int fd = accept4(Server.listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) Server.acceptStalled = true;
            return;
        }
        // Only this user and root may watch; anyone else is hung up on
        // before a byte is sent.
        ucred peer{};
        socklen_t size = sizeof peer;
        if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 ||
            (peer.uid != geteuid() && peer.uid != 0)) {
            close(fd);
            continue;
        }
        if (Server.clientCount == kConsoleServerMaxViewers) {
            // Room is made by letting go of the oldest one that never said
            // what it wants; with none of those, the newcomer goes.
            int oldest = -1;
            for (int i = 0; i < Server.clientCount; ++i) {
                const ConsoleClient& c = Server.clients[i];
                if (c.kind == ClientKind::Hello && (oldest < 0 || c.order < Server.clients[oldest].order))
                    oldest = i;
            }
            if (oldest < 0) {
                close(fd);
                continue;
            }
            ConsoleDrop(oldest);
        }
        if (!Server.clients) Server.clients = std::make_unique<ConsoleClient[]>(kConsoleServerMaxViewers);
        int buffer = kConsoleSendBufferBytes;
        setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
        ConsoleClient& client = Server.clients[Server.clientCount++];
        client.fd = fd;
        client.kind = ClientKind::Hello;
        client.order = ++Server.connects;
        client.shownValid = false;
        client.anyByte = false;
        client.decoder = ConsoleWireDecoder{};
        client.out.clear();
        client.outDone = 0;
    }
}

// Sends a client its last words and lets it go (returns false for ConsoleRead).
bool ConsoleSayLast(ConsoleClient& client, const std::string& words) {
    client.out = words;
    client.outDone = 0;
    ConsoleFlush(client);  // a few short messages always fit a fresh socket
    return false;
}

// A viewer's hello: the listing gets the description, an attach the screen;
// a viewer of another version is told this door's version and let go.
bool ConsoleGreet(ConsoleClient& client) {
    ConsoleHello hello = ConsoleWireHelloOf(client.decoder);
    std::string reply = ConsoleWireHelloMessage();
    if (hello.version != kConsoleWireVersion) {
        ConsoleWarn("a doorconsole of console version " + std::to_string(hello.version) +
                    " was turned away: this door speaks version " + std::to_string(kConsoleWireVersion));
        return ConsoleSayLast(client, reply);
    }
    if (hello.want == kConsoleHelloList) return ConsoleSayLast(client, reply + ConsoleInfoMessage(getpid()));
    if (hello.want != kConsoleHelloAttach) return ConsoleSayLast(client, reply);
    client.kind = ClientKind::Viewer;
    client.out = reply;
    client.outDone = 0;
    if (!ConsoleFlush(client)) return false;
    return ConsoleSendFrame(client);
}

// Whatever a client sent; false when it has gone or is done. Keys go into
// the local key queue, whole.
bool ConsoleRead(ConsoleClient& client, bool& keys) {
    for (int turn = 0; turn < kConsoleReadsPerTurn; ++turn) {
        uint8_t bytes[kConsoleReadBytes];
        ssize_t n = recv(client.fd, bytes, sizeof bytes, MSG_DONTWAIT);
        if (n == 0) return false;
        if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
        if (!client.anyByte) {
            client.anyByte = true;
            if (bytes[0] == kConsoleHelloList || bytes[0] == kConsoleHelloAttach) {
                ConsoleWarn("a doorconsole of console version 1 was turned away: this door speaks version " +
                            std::to_string(kConsoleWireVersion));
                return ConsoleSayLast(client, ConsoleWireOldViewerNotice(bytes[0], getpid()));
            }
        }
        std::string typed;
        for (ssize_t i = 0; i < n; ++i) {
            ConsoleWireAction action = ConsoleWireStep(client.decoder, bytes[i]);
            if (action == ConsoleWireAction::None) continue;
            if (action == ConsoleWireAction::Error) return false;
            if (client.kind == ClientKind::Hello) {
                // The first message says who is there; anything else first is a stranger.
                if (action != ConsoleWireAction::Hello || !ConsoleGreet(client)) return false;
                continue;
            }
            if (action == ConsoleWireAction::Key) typed += ConsoleWireKeyOf(client.decoder);
        }
        if (!typed.empty()) {
            KeyboardQueueKeys(typed);
            keys = true;
        }
    }
    return true;
}

// Everything the viewers are owed: connects taken, keys read, frames sent.
bool ConsoleService(bool accept) {
    bool keys = false;
    if (accept || gConsoleConnectPending) {
        gConsoleConnectPending = 0;
        ConsoleAccept();
    }
    for (int i = 0; i < Server.clientCount;) {
        ConsoleClient& client = Server.clients[i];
        bool alive = ConsoleRead(client, keys);
        if (alive && client.kind == ClientKind::Viewer) alive = ConsoleSendFrame(client);
        if (alive)
            ++i;
        else
            ConsoleDrop(i);
    }
    Server.lastFrameMs = ConsoleNowMs();
    return keys;
}

// The console in the door's waits: refreshed at the start of each (during a
// modem's handshake the screen's quick refresh looks after it), served
// throughout; a viewer's key ends a wait that keys end, a connect never does.
void ConsoleWaitBegin(WaitWake wake) {
    if (wake != WaitWake::Time) ConsoleServerRefresh();
}

int ConsoleWaitFill(pollfd* slots, int room, int32_t&, WaitWake) { return ConsoleServerPollFds(slots, room); }

WaitAfter ConsoleWaitTake(const pollfd* slots, int count, int, WaitWake wake) {
    bool connect = ConsoleServerConnectSignalled();
    if (ConsoleServerHandle(slots, count) && WaitWakesForKeys(wake)) return WaitAfter::Ends;
    return connect ? WaitAfter::OwnSignal : WaitAfter::GoesOn;
}

}  // namespace

void ConsoleServerArm() {
    if (Server.phase == ServerPhase::Off && !Server.disabled) Server.phase = ServerPhase::Armed;
    WaitJoin({kConsoleServerMaxFds, ConsoleWaitBegin, ConsoleWaitFill, ConsoleWaitTake});
}

void ConsoleServerDisable() {
    ConsoleServerStop();
    Server.phase = ServerPhase::Off;
    Server.disabled = true;
}

void ConsoleServerRefresh() {
    if (Server.phase == ServerPhase::Off || !ConsoleServing()) return;
    Server.acceptStalled = false;
    if (Server.clientCount == 0 && !gConsoleConnectPending) return;
    ConsoleService(false);
}

void ConsoleServerRefreshSoon() {
    if (Server.phase == ServerPhase::Off) return;
    if (Server.clientCount == 0 && !gConsoleConnectPending && Server.phase == ServerPhase::Listening) return;
    if (!ConsoleServing()) return;
    if (Server.clientCount == 0 && !gConsoleConnectPending) return;
    if (ConsoleNowMs() - Server.lastFrameMs < kConsoleFrameMs) return;
    ConsoleService(false);
}

int ConsoleServerPollFds(pollfd* fds, int max) {
    if (Server.phase != ServerPhase::Listening || max <= 0) return 0;
    int count = 0;
    if (!Server.acceptStalled) fds[count++] = {Server.listenFd, POLLIN, 0};
    for (int i = 0; i < Server.clientCount && count < max; ++i) {
        const ConsoleClient& client = Server.clients[i];
        short events = POLLIN;
        if (client.outDone < client.out.size()) events |= POLLOUT;
        fds[count++] = {client.fd, events, 0};
    }
    return count;
}

bool ConsoleServerHandle(const pollfd* fds, int count) {
    if (Server.phase != ServerPhase::Listening) return false;
    bool accept = false;
    bool any = gConsoleConnectPending != 0;
    for (int i = 0; i < count; ++i) {
        if (fds[i].revents == 0) continue;
        any = true;
        if (fds[i].fd == Server.listenFd) accept = true;
    }
    if (!any) return false;
    return ConsoleService(accept);
}

bool ConsoleServerConnectSignalled() { return gConsoleConnectPending != 0; }

void ConsoleServerStop() {
    if (Server.phase != ServerPhase::Listening) return;
    for (int i = 0; i < Server.clientCount; ++i) {
        ConsoleClient& client = Server.clients[i];
        if (client.kind == ClientKind::Viewer) ConsoleSendFrame(client);
        close(client.fd);
        client.fd = -1;
        client.out.clear();
    }
    Server.clientCount = 0;
    Server.clients.reset();
    gConsoleSocketArmed = 0;
    unlink(Server.socketPath.c_str());
    close(Server.listenFd);
    Server.listenFd = -1;
    Server.socketPath.clear();
    Server.phase = ServerPhase::Off;
}

void ConsoleServerEmergencyRemove() {
    if (!gConsoleSocketArmed) return;
    gConsoleSocketArmed = 0;
    unlink(gConsoleSocketPath);
}

std::string ConsoleServerSocketPath() { return Server.socketPath; }
