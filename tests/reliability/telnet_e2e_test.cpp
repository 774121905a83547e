// The bulletin door offered as a telnet service on this machine, reached with
// Debian's own telnet client typing on a terminal: once through socat, which
// runs the door for one connection with the socket as its standard input and
// output, and once through systemd's socket activation in inetd style, as
// the units in examples/telnet/ set it up. The caller sees the bulletin with
// its byte 255 intact, Enter pages on, telnet commands typed at the key
// prompt do not answer it, a key does; a hang-up is one "no carrier".
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include "tests/reliability/door_run.h"

namespace {

using namespace reliability;

constexpr const char* kTelnet = "/usr/bin/telnet";
constexpr const char* kSocat = "/usr/bin/socat";
constexpr const char* kSocketActivate = "/usr/bin/systemd-socket-activate";
constexpr int kAnswerDelayMs = 300;  // the door drops keys typed before its prompt waits

enum class Service { Socat, SocketUnit };

// A loopback port nobody listens on now, chosen by the kernel.
int FreeLoopbackPort() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        if (fd >= 0) close(fd);
        return -1;
    }
    close(fd);
    return ntohs(address.sin_port);
}

// Whether something listens on 127.0.0.1:port, from the kernel's table
// (connecting to find out would use up socat's one connection).
bool Listening(int port) {
    char wanted[32];
    std::snprintf(wanted, sizeof wanted, "0100007F:%04X", port);
    std::istringstream table(ReadWholeFile("/proc/net/tcp"));
    for (std::string line; std::getline(table, line);) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        if (local == wanted && state == "0A") return true;
    }
    return false;
}

bool AwaitListening(int port) {
    for (int64_t until = NowMs() + 5000; NowMs() < until; usleep(10000))
        if (Listening(port)) return true;
    return false;
}

struct TelnetRun {
    Installation site;
    std::string bulletin;
    Child server;
    Child client;
    PtyPair terminal;  // the caller's terminal, on which telnet runs
    std::string seen;  // what telnet has shown on it

    explicit TelnetRun(Service service) {
        bulletin = NumberedBulletin(30);
        bulletin.replace(bulletin.find("Line 0025"), 9, "Byte \xff ok");
        site.Write("news.txt", bulletin);
        site.Write("door.cfg", Layout1Config("caller.drp", "news.txt", "news.txt", "Y", "0"));
        site.Write("caller.drp", Layout1Drop("COM1:", "ANN SMITH", "45", false));
        // What the service runs for each connection: the door in its
        // installation, and its exit status kept for the test.
        site.Write("run-door", "#!/bin/sh\ncd '" + site.dir + "' || exit 99\nDOOR_COM1=telnet '" +
                                   BulletinBinary() + "' door.cfg\necho $? > '" + site.Path("status") +
                                   "'\n");
        chmod(site.Path("run-door").c_str(), 0755);

        int port = FreeLoopbackPort();
        SpawnOptions options;
        if (service == Service::Socat) {
            options.argv = {kSocat, "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr",
                            "EXEC:" + site.Path("run-door")};
        } else {
            options.argv = {
                kSocketActivate,      "--accept", "--inetd", "-l", "127.0.0.1:" + std::to_string(port),
                site.Path("run-door")};
        }
        server = Spawn(options);
        EXPECT_TRUE(AwaitListening(port)) << "the service never listened: " << ChildStderr(server);

        terminal = OpenRawPty();
        termios cooked{};  // as a login shell leaves it
        tcgetattr(terminal.slave, &cooked);
        cooked.c_iflag = ICRNL | IXON | IMAXBEL;
        cooked.c_oflag = OPOST | ONLCR;
        cooked.c_lflag = ISIG | ICANON | ECHO | ECHOE | ECHOK | IEXTEN;
        tcsetattr(terminal.slave, TCSANOW, &cooked);
        SpawnOptions telnet;
        telnet.argv = {kTelnet, "127.0.0.1", std::to_string(port)};
        telnet.env = {"TERM=vt100"};
        telnet.stdinFd = telnet.stdoutFd = telnet.stderrFd = terminal.slave;
        telnet.controllingTty = terminal.slave;
        client = Spawn(telnet);
    }
    ~TelnetRun() {
        if (client.pid > 0) WaitChild(client, 100);
        if (server.pid > 0) WaitChild(server, 100);
        ClosePty(terminal);
    }
    bool Await(const std::string& needle, int timeoutMs = 10000) {
        return ReadUntil(terminal.master, seen, needle, timeoutMs);
    }
    void Type(const std::string& keys) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kAnswerDelayMs));
        ASSERT_EQ(write(terminal.master, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }
    // The door's exit status, once the run script has written it.
    std::string AwaitStatus() {
        for (int64_t until = NowMs() + 10000; NowMs() < until; usleep(10000)) {
            std::string status = site.Has("status") ? site.Read("status") : "";
            if (!status.empty() && status.back() == '\n') return status.substr(0, status.size() - 1);
        }
        return "none";
    }
};

bool ToolsPresent() {
    for (const char* tool : {kTelnet, kSocat, kSocketActivate})
        if (access(tool, X_OK) != 0) return false;
    return true;
}

void RunToTheKeyPrompt(TelnetRun& run) {
    ASSERT_TRUE(run.Await("[S]top, [ENTER] for More")) << run.seen;
    EXPECT_NE(run.seen.find(run.bulletin.substr(0, run.bulletin.find("Line 0023"))), std::string::npos)
        << "the first page did not arrive intact";
    run.Type("\r");  // Enter, as the caller's telnet sends it
    ASSERT_TRUE(run.Await("[Press a key]")) << "Enter did not page on: " << run.seen;
    EXPECT_NE(run.seen.find(run.bulletin.substr(run.bulletin.find("Line 0023"))), std::string::npos)
        << "the second page did not arrive intact";
    EXPECT_NE(run.seen.find("Byte \xff ok ."), std::string::npos) << "byte 255 did not arrive";
}

void KeyEndsTheRun(Service service) {
    TelnetRun run(service);
    RunToTheKeyPrompt(run);
    // Telnet commands from the client's own command prompt are not keys.
    size_t prompt = run.seen.size();
    for (const char* command : {"send nop\r", "send ayt\r", "send nop\r"}) {
        run.Type("\x1d");  // telnet's escape character, ^]
        ASSERT_TRUE(run.Await("telnet> ")) << run.seen;
        run.Type(command);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    run.seen += ReadQuiet(run.terminal.master, 100, 500);
    EXPECT_EQ(run.seen.find("\b\b\b", prompt), std::string::npos) << "a telnet command answered the prompt";
    EXPECT_FALSE(run.site.Has("status")) << "the door ended on a telnet command";

    run.Type("x");
    EXPECT_TRUE(run.Await(std::string(13, '\b') + std::string(13, ' ') + std::string(13, '\b')))
        << "a key did not end the prompt";
    EXPECT_EQ(run.AwaitStatus(), "0");
    EXPECT_FALSE(run.site.Has("error.log")) << run.site.Read("error.log");
}

void HangUpIsOneCarrierLoss(Service service) {
    TelnetRun run(service);
    RunToTheKeyPrompt(run);
    kill(run.client.pid, SIGKILL);  // the caller's telnet goes: the connection closes
    WaitChild(run.client, 5000);
    EXPECT_EQ(run.AwaitStatus(), "0");
    EXPECT_EQ(LogErrors(run.site.Read("error.log")), std::vector<std::string>{"no carrier"});
}

}  // namespace

TEST(TelnetServiceTest, ThroughSocat) {
    if (!ToolsPresent()) GTEST_SKIP() << "telnet, socat or systemd-socket-activate is not installed";
    KeyEndsTheRun(Service::Socat);
}

TEST(TelnetServiceTest, ThroughASocketUnit) {
    if (!ToolsPresent()) GTEST_SKIP() << "telnet, socat or systemd-socket-activate is not installed";
    KeyEndsTheRun(Service::SocketUnit);
}

TEST(TelnetServiceTest, HangUpThroughSocat) {
    if (!ToolsPresent()) GTEST_SKIP() << "telnet, socat or systemd-socket-activate is not installed";
    HangUpIsOneCarrierLoss(Service::Socat);
}

TEST(TelnetServiceTest, HangUpThroughASocketUnit) {
    if (!ToolsPresent()) GTEST_SKIP() << "telnet, socat or systemd-socket-activate is not installed";
    HangUpIsOneCarrierLoss(Service::SocketUnit);
}
