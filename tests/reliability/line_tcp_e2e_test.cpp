// The caller on TCP: the door connecting to a listener of the host
// ("tcp:HOST:PORT", "telnet-tcp:HOST:PORT"), as BBS software that serves
// doors through a local port expects, and the set-up of every TCP socket the
// door writes to (connected itself, inherited, on standard input and
// output): small writes at once, keepalive, a bound on unacknowledged data.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "tests/reliability/door_run.h"
#include "tests/reliability/tcp_line.h"

namespace {

using namespace reliability;

constexpr int kHostFd = 5;
const std::string kBulletin = "FIRST LINE\r\nByte \xff ok\r\nLAST LINE\r\n";

void WriteSite(const Installation& site) {
    site.Write("door.cfg", Layout1Config("caller.drp", "news.txt", "news.txt", "N", "0"));
    site.Write("caller.drp", Layout1Drop("COM1:", "ANN SMITH", "45"));
    site.Write("news.txt", kBulletin);
}

Child StartBulletin(const Installation& site, std::vector<std::string> args, std::vector<std::string> env,
                    int inheritFd = -1, bool onStdio = false) {
    SpawnOptions options;
    options.argv = {BulletinBinary()};
    for (std::string& arg : args) options.argv.push_back(arg);
    options.argv.push_back("door.cfg");
    options.cwd = site.dir;
    options.env = {"TERM=xterm-256color", "DOOR_KEEPALIVE"};
    for (std::string& entry : env) options.env.push_back(entry);
    if (onStdio) {
        options.stdinFd = options.stdoutFd = inheritFd;
    } else if (inheritFd >= 0) {
        options.inheritFd = inheritFd;
        options.inheritAs = kHostFd;
    }
    return Spawn(options);
}

int BoundPort(int fd) {
    sockaddr_storage address = LocalAddress(fd);
    return ntohs(address.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(address).sin6_port
                                               : reinterpret_cast<sockaddr_in&>(address).sin_port);
}

// Reads what is left on the connection until its end: true for an orderly
// end (FIN), false for a reset or nothing within the time.
bool EndsInOrder(int fd, std::string& received, int timeoutMs) {
    for (int64_t until = NowMs() + timeoutMs; NowMs() < until;) {
        pollfd p{fd, POLLIN, 100};
        if (poll(&p, 1, 100) <= 0) continue;
        char chunk[4096];
        ssize_t n = recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n == 0) return true;
        if (n < 0 && errno != EAGAIN) return false;
        if (n > 0) received.append(chunk, static_cast<size_t>(n));
    }
    return false;
}

// The door connects to the test's listener over IPv4, IPv6 and by name;
// the caller's bytes pass unchanged both ways, a key answers the prompt, and
// at the end the door closes the connection in order.
TEST(LineTcpE2eTest, ConnectsToTheHostsListener) {
    struct Case {
        const char* name;
        int family;
        std::string host;  // as written in the line's name
        bool byEnvironment;
    };
    const Case cases[] = {
        {"IPv4", AF_INET, "127.0.0.1", false},
        {"IPv6 loopback", AF_INET6, "[::1]", false},
        {"localhost, named by DOOR_COM1", AF_INET, "localhost", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Installation site;
        WriteSite(site);
        int port = 0;
        int listener = ListenOnLoopback(c.family, port);
        ASSERT_GE(listener, 0);
        std::string line = "tcp:" + c.host + ":" + std::to_string(port);
        Child door = c.byEnvironment ? StartBulletin(site, {}, {"DOOR_COM1=" + line})
                                     : StartBulletin(site, {"--line", line}, {});
        int caller = AcceptWithin(listener, 5000);
        close(listener);
        ASSERT_GE(caller, 0) << "the door never connected: " << ChildStderr(door);
        std::string received;
        ASSERT_TRUE(ReadUntil(caller, received, "Press a key", 5000)) << received << ChildStderr(door);
        EXPECT_EQ(received.rfind("\x1b[0m\x0c", 0), 0u) << "the session's first bytes";
        EXPECT_NE(received.find("Byte \xff ok"), std::string::npos) << "byte 255 changed: " << received;
        EXPECT_TRUE(WaitUntilResting(door.pid));
        ASSERT_EQ(send(caller, "\xff", 1, 0), 1);  // any byte is a key on a line without telnet
        EXPECT_TRUE(EndsInOrder(caller, received, 5000)) << "the door's end was not an orderly close";
        EXPECT_EQ(WaitChild(door, 5000), 0) << ChildStderr(door);
        EXPECT_FALSE(site.Has("error.log")) << site.Read("error.log");
        close(caller);
    }
}

// Hang-up at the host's end: the listener's connection closes at the
// prompt, and the door ends as for a lost carrier.
TEST(LineTcpE2eTest, TheHostHangingUpIsALostCarrier) {
    Installation site;
    WriteSite(site);
    int port = 0;
    int listener = ListenOnLoopback(AF_INET, port);
    ASSERT_GE(listener, 0);
    Child door = StartBulletin(site, {"--line", "tcp:127.0.0.1:" + std::to_string(port)}, {});
    int caller = AcceptWithin(listener, 5000);
    close(listener);
    ASSERT_GE(caller, 0) << ChildStderr(door);
    std::string received;
    ASSERT_TRUE(ReadUntil(caller, received, "Press a key", 5000)) << ChildStderr(door);
    EXPECT_TRUE(WaitUntilResting(door.pid));
    close(caller);
    EXPECT_EQ(WaitChild(door, 5000), 0) << ChildStderr(door);
    EXPECT_EQ(LogErrors(site.Read("error.log")), std::vector<std::string>{"no carrier"});
}

// telnet-tcp: the door speaks telnet on the connection it made: its
// opening requests come first, byte 255 goes out doubled, and the caller's
// telnet commands are no keys.
TEST(LineTcpE2eTest, TelnetOverTheConnectionTheDoorMade) {
    Installation site;
    WriteSite(site);
    int port = 0;
    int listener = ListenOnLoopback(AF_INET, port);
    ASSERT_GE(listener, 0);
    Child door = StartBulletin(site, {"--line", "telnet-tcp:127.0.0.1:" + std::to_string(port)}, {});
    int caller = AcceptWithin(listener, 5000);
    close(listener);
    ASSERT_GE(caller, 0) << ChildStderr(door);
    std::string received;
    ASSERT_TRUE(ReadUntil(caller, received, "Press a key", 5000)) << ChildStderr(door);
    EXPECT_EQ(received.rfind("\xff", 0), 0u) << "no telnet request first: " << received;
    EXPECT_NE(received.find("Byte \xff\xff ok"), std::string::npos) << received;
    EXPECT_TRUE(WaitUntilResting(door.pid));
    const std::string command = "\xff\xfd\x03";  // IAC DO SUPPRESS-GO-AHEAD: no key
    ASSERT_EQ(send(caller, command.data(), command.size(), 0), static_cast<ssize_t>(command.size()));
    usleep(300000);
    EXPECT_EQ(waitpid(door.pid, nullptr, WNOHANG), 0) << "a telnet command answered the prompt";
    ASSERT_EQ(send(caller, "x", 1, 0), 1);
    EXPECT_TRUE(EndsInOrder(caller, received, 5000));
    EXPECT_EQ(WaitChild(door, 5000), 0) << ChildStderr(door);
    close(caller);
}

// A line the door cannot connect is an error stop that names it; a bad
// keepalive setting stops the door before it connects anywhere.
TEST(LineTcpE2eTest, ALineThatCannotConnectStopsNamingIt) {
    // A port bound but not listening: connecting there is refused.
    int closed4 = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int closed6 = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in four{};
    four.sin_family = AF_INET;
    four.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sockaddr_in6 six{};
    six.sin6_family = AF_INET6;
    six.sin6_addr = in6addr_loopback;
    ASSERT_EQ(bind(closed4, reinterpret_cast<sockaddr*>(&four), sizeof four), 0);
    ASSERT_EQ(bind(closed6, reinterpret_cast<sockaddr*>(&six), sizeof six), 0);
    const std::string port4 = std::to_string(BoundPort(closed4));
    const std::string port6 = std::to_string(BoundPort(closed6));
    int listening = 0;
    int listener = ListenOnLoopback(AF_INET, listening);
    ASSERT_GE(listener, 0);
    const std::string open4 = "tcp:127.0.0.1:" + std::to_string(listening);

    struct Case {
        const char* name;
        std::string line;
        std::string keepAlive;
        std::string message;
    };
    const Case cases[] = {
        {"refused", "tcp:127.0.0.1:" + port4, "",
         "cannot open the caller's line tcp:127.0.0.1:" + port4 + ": cannot connect to 127.0.0.1 port " +
             port4 + ": Connection refused"},
        {"refused on IPv6", "telnet-tcp:[::1]:" + port6, "", "cannot connect to ::1 port " + port6},
        {"no port", "tcp:localhost", "", "tcp:localhost: no port: the form is tcp:HOST:PORT"},
        {"IPv6 without brackets", "tcp:::1:" + port6, "", "an IPv6 address goes in brackets"},
        {"port out of range", "tcp:127.0.0.1:65536", "", "\"65536\" is not a port number (1 to 65535)"},
        {"no host", "tcp::" + port4, "", "no host before the port"},
        {"keepalive with two values", open4, "60,10",
         "DOOR_KEEPALIVE is \"60,10\": it is IDLE,INTERVAL,COUNT"},
        {"keepalive of zero seconds", open4, "0,10,3", "DOOR_KEEPALIVE is \"0,10,3\""},
        {"keepalive with a word", open4, "60,10,three", "DOOR_KEEPALIVE is \"60,10,three\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Installation site;
        WriteSite(site);
        std::vector<std::string> env;
        if (!c.keepAlive.empty()) env.push_back("DOOR_KEEPALIVE=" + c.keepAlive);
        Child door = StartBulletin(site, {"--line", c.line}, env);
        EXPECT_EQ(WaitChild(door, 15000), 1);
        std::string says = ChildStderr(door);
        EXPECT_NE(says.find(c.message), std::string::npos) << says;
        EXPECT_EQ(AcceptWithin(listener, 0), -1) << "the door connected before it stopped";
        EXPECT_FALSE(site.Has("error.log"));
    }
    close(listener);
    close(closed4);
    close(closed6);
}

// Every TCP socket the door writes to sends small writes at once and
// probes a silent caller, with the set-up DOOR_KEEPALIVE gives or the
// defaults; data unacknowledged ends the connection in the same time.
TEST(LineTcpE2eTest, TheDoorsTcpSocketIsSetUp) {
    struct Case {
        const char* name;
        std::string line;
        std::string keepAlive;
        int idle, interval, count;
    };
    const Case cases[] = {
        {"connected by the door", "tcp", "", 60, 10, 3},
        {"inherited", "fd:5", "2,1,2", 2, 1, 2},
        {"inherited, telnet", "telnet:5", "", 60, 10, 3},
        {"standard input and output", "stdio", "300,30,5", 300, 30, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Installation site;
        WriteSite(site);
        std::vector<std::string> env;
        if (!c.keepAlive.empty()) env.push_back("DOOR_KEEPALIVE=" + c.keepAlive);
        int caller = -1, host = -1;
        Child door;
        sockaddr_storage doorEnd{};
        if (c.line == "tcp") {
            int port = 0;
            int listener = ListenOnLoopback(AF_INET, port);
            ASSERT_GE(listener, 0);
            door = StartBulletin(site, {"--line", "tcp:127.0.0.1:" + std::to_string(port)}, env);
            caller = AcceptWithin(listener, 5000);
            close(listener);
            ASSERT_GE(caller, 0) << ChildStderr(door);
            doorEnd = PeerAddress(caller);
        } else {
            ASSERT_TRUE(LoopbackPair(caller, host));
            door = StartBulletin(site, {"--line", c.line}, env, host, c.line == "stdio");
            doorEnd = LocalAddress(host);
            close(host);  // the door's copy is the only one now
        }
        std::string received;
        ASSERT_TRUE(ReadUntil(caller, received, "Press a key", 5000)) << ChildStderr(door);
        std::optional<TcpOptions> options = ProgramSocketOptions(door.pid, doorEnd);
        ASSERT_TRUE(options.has_value()) << "no socket of the door found";
        EXPECT_EQ(options->noDelay, 1) << "small writes wait for acknowledgements";
        EXPECT_EQ(options->keepAlive, 1);
        EXPECT_EQ(options->idle, c.idle);
        EXPECT_EQ(options->interval, c.interval);
        EXPECT_EQ(options->count, c.count);
        EXPECT_EQ(options->userTimeoutMs, (c.idle + c.interval * c.count) * 1000);
        close(caller);
        EXPECT_EQ(WaitChild(door, 5000), 0) << ChildStderr(door);
    }
}

// --check reads the connection's form and connects nowhere.
TEST(LineTcpE2eTest, TheCheckConnectsNowhere) {
    int port = 0;
    int listener = ListenOnLoopback(AF_INET, port);
    ASSERT_GE(listener, 0);
    struct Case {
        std::string line;
        int status;
        std::string says;
    };
    const Case cases[] = {
        {"tcp:127.0.0.1:" + std::to_string(port), 0,
         "the connection to 127.0.0.1 port " + std::to_string(port) + " (tcp:127.0.0.1:"},
        {"telnet-tcp:[::1]:" + std::to_string(port), 0, "the telnet connection to ::1 port "},
        {"tcp:127.0.0.1", 1, "NOT usable: no port: the form is tcp:HOST:PORT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        Installation site;
        WriteSite(site);
        int out[2];
        ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
        SpawnOptions options;
        options.argv = {BulletinBinary(), "--check", "--line", c.line, "door.cfg"};
        options.cwd = site.dir;
        options.stdoutFd = out[1];
        Child check = Spawn(options);
        close(out[1]);
        EXPECT_EQ(WaitChild(check, 5000), c.status) << ChildStderr(check);
        std::string report = ReadQuiet(out[0], 100, 2000);
        close(out[0]);
        EXPECT_NE(report.find(c.says), std::string::npos) << report;
        EXPECT_EQ(AcceptWithin(listener, 0), -1) << "the check connected";
    }
    close(listener);
}

}  // namespace
