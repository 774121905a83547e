// A caller on TCP whose link goes silent (a router that dies, no reset): the
// door ends as for a lost carrier within the keepalive time, instead of
// waiting until the caller's time is up. The caller and the door sit in two
// network namespaces of the test, joined by a veth pair; nftables in the
// caller's namespace then drops every packet. Needs root (to make the
// namespaces), ip and nft; skipped otherwise.
#include <fcntl.h>
#include <sched.h>
#include <sys/socket.h>

#include <string>
#include <vector>

#include "tests/reliability/door_run.h"
#include "tests/reliability/tcp_line.h"

namespace {

using namespace reliability;

constexpr const char* kIp = "/usr/sbin/ip";
constexpr const char* kNft = "/usr/sbin/nft";
constexpr const char* kCallerAddress = "10.77.0.1";
constexpr const char* kDoorAddress = "10.77.0.2";
// Keepalive after 2 s of quiet, probes 1 s apart, 2 of them: a silent caller
// is found within about 4 s.
constexpr const char* kShortKeepAlive = "DOOR_KEEPALIVE=2,1,2";
constexpr int kFoundWithinMs = 15000;

bool Run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// The two namespaces and the link between them, gone with the object.
struct SplitNetwork {
    std::string caller = "dkcaller" + std::to_string(getpid());
    std::string door = "dkdoor" + std::to_string(getpid());
    std::string why;  // why it could not be made

    SplitNetwork() {
        if (geteuid() != 0) {
            why = "making network namespaces needs root";
            return;
        }
        if (access(kIp, X_OK) != 0 || access(kNft, X_OK) != 0) {
            why = "needs ip (iproute2) and nft (nftables)";
            return;
        }
        const std::string ip = std::string(kIp);
        bool made =
            Run(ip + " netns add " + caller) && Run(ip + " netns add " + door) &&
            Run(ip + " link add vcaller netns " + caller + " type veth peer name vdoor netns " + door) &&
            Run(ip + " -n " + caller + " addr add " + kCallerAddress + "/24 dev vcaller") &&
            Run(ip + " -n " + door + " addr add " + kDoorAddress + "/24 dev vdoor") &&
            Run(ip + " -n " + caller + " link set vcaller up") &&
            Run(ip + " -n " + door + " link set vdoor up");
        if (!made) why = "cannot make network namespaces here (a container without CAP_SYS_ADMIN?)";
    }
    ~SplitNetwork() {
        Run(std::string(kIp) + " netns del " + caller);
        Run(std::string(kIp) + " netns del " + door);
    }
    // A socket of the family made inside the namespace: it stays there.
    int SocketIn(const std::string& name) {
        int here = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        int there = open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
        int fd = -1;
        if (here >= 0 && there >= 0 && setns(there, CLONE_NEWNET) == 0) {
            fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (setns(here, CLONE_NEWNET) != 0) std::abort();  // the test must not go on elsewhere
        }
        if (here >= 0) close(here);
        if (there >= 0) close(there);
        return fd;
    }
    // A connection from the caller's namespace to the door's: the door's end
    // in `door`, the caller's in `callerEnd`.
    bool Connect(int& callerEnd, int& doorEnd) {
        int listener = SocketIn(door);
        callerEnd = SocketIn(caller);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        inet_pton(AF_INET, kDoorAddress, &address.sin_addr);
        socklen_t size = sizeof address;
        if (listener < 0 || callerEnd < 0 ||
            bind(listener, reinterpret_cast<sockaddr*>(&address), size) != 0 || listen(listener, 1) != 0 ||
            getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0 ||
            connect(callerEnd, reinterpret_cast<sockaddr*>(&address), size) != 0) {
            if (listener >= 0) close(listener);
            return false;
        }
        doorEnd = AcceptWithin(listener, 2000);
        close(listener);
        return doorEnd >= 0;
    }
    // Every packet into or out of the caller's namespace is dropped from now on.
    bool GoSilent() {
        return Run(std::string(kIp) + " netns exec " + caller + " " + kNft +
                   " 'add table inet cut; "
                   "add chain inet cut in { type filter hook input priority 0; policy drop; }; "
                   "add chain inet cut out { type filter hook output priority 0; policy drop; }'");
    }
};

// The door on the connection, inherited as a BBS hands it over. The caller
// goes silent at the key prompt (the door waits for a key, nothing is on
// its way: only keepalive finds it), or before the door has sent anything
// (its first screen is never acknowledged).
TEST(SilentCallerE2eTest, ASilentCallerIsALostCarrier) {
    struct Case {
        const char* name;
        bool silentFromTheStart;
    };
    const Case cases[] = {
        {"silent at the key prompt", false},
        {"silent before the first screen", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SplitNetwork network;
        if (!network.why.empty()) GTEST_SKIP() << network.why;
        int caller = -1, host = -1;
        ASSERT_TRUE(network.Connect(caller, host));
        Installation site;
        site.Write("door.cfg", Layout1Config("caller.drp", "news.txt", "news.txt", "N", "0"));
        site.Write("caller.drp", Layout1Drop("COM1:", "ANN SMITH", "45"));
        site.Write("news.txt", NumberedBulletin(40));
        if (c.silentFromTheStart) {
            ASSERT_TRUE(network.GoSilent());
        }
        SpawnOptions options;
        options.argv = {BulletinBinary(), "--line", "fd:5", "door.cfg"};
        options.cwd = site.dir;
        options.env = {"TERM=xterm-256color", kShortKeepAlive};
        options.inheritFd = host;
        options.inheritAs = 5;
        Child door = Spawn(options);
        close(host);
        if (!c.silentFromTheStart) {
            std::string received;
            ASSERT_TRUE(ReadUntil(caller, received, "Press a key", 5000)) << ChildStderr(door);
            ASSERT_TRUE(WaitUntilResting(door.pid));
            ASSERT_TRUE(network.GoSilent());
        }
        int64_t silentAt = NowMs();
        EXPECT_EQ(WaitChild(door, kFoundWithinMs), 0)
            << "the door did not end within " << kFoundWithinMs << " ms: " << ChildStderr(door);
        EXPECT_LT(NowMs() - silentAt, kFoundWithinMs);
        EXPECT_EQ(LogErrors(site.Read("error.log")), std::vector<std::string>{"no carrier"});
        close(caller);
    }
}

// The door connecting to a listener that never answers gives up within its
// bound and names the address.
TEST(SilentCallerE2eTest, AListenerThatNeverAnswersIsAnErrorStop) {
    SplitNetwork network;
    if (!network.why.empty()) GTEST_SKIP() << network.why;
    ASSERT_TRUE(network.GoSilent());
    Installation site;
    site.Write("door.cfg", Layout1Config("caller.drp", "news.txt", "news.txt", "N", "0"));
    site.Write("caller.drp", Layout1Drop("COM1:", "ANN SMITH", "45"));
    site.Write("news.txt", "ONE LINE\r\n");
    SpawnOptions options;
    options.argv = {kIp,
                    "netns",
                    "exec",
                    network.door,
                    BulletinBinary(),
                    "--line",
                    std::string("tcp:") + kCallerAddress + ":5000",
                    "door.cfg"};
    options.cwd = site.dir;
    options.env = {"TERM=xterm-256color"};
    Child door = Spawn(options);
    EXPECT_EQ(WaitChild(door, 20000), 1);
    EXPECT_NE(ChildStderr(door).find(std::string("cannot connect to ") + kCallerAddress +
                                     " port 5000: no answer within 10 seconds"),
              std::string::npos)
        << ChildStderr(door);
}

}  // namespace
