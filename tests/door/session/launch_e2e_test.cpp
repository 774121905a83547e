// The door started the ways Linux BBS packages start it: the caller's
// connection inherited as a descriptor (named by DOOR_COMn or by a DOOR32.SYS
// drop file), options before the configuration file, Linux paths.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/reliability/door_run.h"
#include "tests/support/drop_text.h"
#include "tests/support/files_text.h"
#include "tests/support/pty_process.h"

namespace {

using reliability::Installation;
using reliability::Layout1Config;
using reliability::Layout1Drop;
using reliability::LogErrors;
using reliability::NumberedBulletin;
using reliability::WaitUntilResting;

constexpr int kHostFd = 5;  // where the tests' host hands the door the caller's connection

// A DOOR32.SYS: comm type, handle, speed, the caller's real name, minutes
// left, emulation, node.
std::string Door32(const std::string& commType, const std::string& handle, const std::string& name,
                   const std::string& minutes, const std::string& emulation, const std::string& node) {
    return DosLines(
        {commType, handle, "38400", "Test BBS", "17", name, "handle", "20", minutes, emulation, node});
}

// The caller's end and the door's end of a connection; the door's end stays
// open here too, as the host keeps its copy of the socket it handed over.
struct Connection {
    int caller = -1;
    int host = -1;
    Connection() {
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
            throw std::runtime_error("socketpair");
        caller = fds[0];
        host = fds[1];
        fcntl(caller, F_SETFL, fcntl(caller, F_GETFL) | O_NONBLOCK);
    }
    ~Connection() {
        if (caller >= 0) close(caller);
        if (host >= 0) close(host);
    }
    void Send(const std::string& bytes) const {
        ASSERT_EQ(write(caller, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
};

struct LaunchRun {
    Installation site;
    Connection line;
    Child child;
    std::string received;

    void Start(std::vector<std::string> args, std::vector<std::string> env) {
        SpawnOptions options;
        options.argv = {BulletinBinary()};
        for (std::string& arg : args) options.argv.push_back(arg);
        options.cwd = site.dir;
        options.env = {"TERM=xterm-256color"};
        for (std::string& entry : env) options.env.push_back(entry);
        options.inheritFd = line.host;
        options.inheritAs = kHostFd;
        child = Spawn(options);
    }
    bool Await(const std::string& needle, int ms = 5000) {
        return ReadUntil(line.caller, received, needle, ms);
    }
    void Keys(const std::string& keys) {
        EXPECT_TRUE(WaitUntilResting(child.pid)) << "the door never waited for a key";
        line.Send(keys);
    }
    ~LaunchRun() {
        if (child.pid > 0) WaitChild(child, 100);
    }
};

// Two pages of bulletin, so the more-prompt shows once.
void WritePagedSite(const Installation& site, const std::string& dropName, const std::string& layout) {
    site.Write("door.cfg",
               DosLines({dropName, layout, "1", "4", "38400", "5", "60", "news.txt", "news.txt", "Y", "0"}));
    site.Write("news.txt", NumberedBulletin(30));
}

// Whether the connection is still up at the caller's end: no end of input,
// and bytes sent through the host's copy arrive.
bool ConnectionStillUp(Connection& line) {
    char byte;
    ssize_t n = recv(line.caller, &byte, 1, MSG_DONTWAIT | MSG_PEEK);
    if (n == 0) return false;  // shut down
    const std::string probe = "host here";
    if (write(line.host, probe.data(), probe.size()) != static_cast<ssize_t>(probe.size())) return false;
    std::string got;
    return ReadUntil(line.caller, got, probe, 2000);
}

TEST(LaunchE2eTest, InheritedSocketAsTheCallersLine) {
    struct Case {
        const char* name;
        std::string drop;    // the drop file's text
        std::string layout;  // configuration line 2
        std::vector<std::string> env;
        std::vector<std::string> options;
        std::string enter;  // what the caller's Enter is on this line
        bool telnet;
    };
    const Case cases[] = {
        {"DOOR_COM1=fd:5",
         Layout1Drop("COM1:", "ANN SMITH", "45"),
         "1",
         {"DOOR_COM1=fd:5"},
         {},
         "\r\n",
         false},
        // DOOR_COM1 does not apply to a DOOR32.SYS telnet line.
        {"DOOR32.SYS comm type 2, handle 5",
         Door32("2", "5", "ANN SMITH", "45", "1", "3"),
         "4",
         {"DOOR_COM1=/nonexistent"},
         {},
         "\r\0",
         true},
        // --line wins over the drop file: a host that does telnet itself.
        {"DOOR32.SYS with --line fd:5",
         Door32("2", "9", "ANN SMITH", "45", "1", "3"),
         "4",
         {},
         {"--line", "fd:5"},
         "\r",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LaunchRun run;
        WritePagedSite(run.site, "caller.drp", c.layout);
        run.site.Write("caller.drp", c.drop);
        std::vector<std::string> args = c.options;
        args.push_back("door.cfg");
        run.Start(args, c.env);

        ASSERT_TRUE(run.Await("for More")) << run.received << ChildStderr(run.child);
        EXPECT_NE(run.received.find("Line 0022"), std::string::npos);
        EXPECT_EQ(run.received.find("Line 0023"), std::string::npos);
        bool negotiated = run.received.find("\xff\xfb\x01") != std::string::npos;  // IAC WILL ECHO
        EXPECT_EQ(negotiated, c.telnet) << "telnet spoken exactly on the telnet line";
        run.Keys(std::string(c.enter.data(), c.enter.size()));
        ASSERT_TRUE(run.Await("Press a key")) << "Enter did not page: " << run.received;
        EXPECT_NE(run.received.find("Line 0030"), std::string::npos);

        // The caller hangs up: the door's copy is its last, so this is a hang-up.
        close(run.line.host);
        run.line.host = -1;
        EXPECT_TRUE(WaitUntilResting(run.child.pid));
        close(run.line.caller);
        run.line.caller = -1;
        EXPECT_EQ(WaitChild(run.child, 5000), 0) << ChildStderr(run.child);
        EXPECT_EQ(LogErrors(run.site.Read("error.log")), std::vector<std::string>{"no carrier"});
    }
}

// A key ends the door; the host's copy of the socket is still connected to
// the caller: the door closed its descriptor without shutting the socket.
TEST(LaunchE2eTest, TheHostKeepsTheConnectionAfterTheDoor) {
    for (const char* lineName : {"fd:5", "telnet:5"}) {
        SCOPED_TRACE(lineName);
        LaunchRun run;
        WritePagedSite(run.site, "caller.drp", "1");
        run.site.Write("news.txt", "one line\r\n");
        run.site.Write("caller.drp", Layout1Drop("COM1:", "ANN SMITH", "45"));
        run.Start({"--line", lineName, "door.cfg"}, {});
        ASSERT_TRUE(run.Await("Press a key")) << run.received << ChildStderr(run.child);
        run.Keys("x");
        EXPECT_EQ(WaitChild(run.child, 5000), 0) << ChildStderr(run.child);
        EXPECT_FALSE(run.site.Has("error.log"));
        EXPECT_TRUE(ConnectionStillUp(run.line)) << "the connection did not survive the door";
    }
}

// A descriptor that cannot be a caller's line is an error stop that names
// it; nothing is written to what it is.
TEST(LaunchE2eTest, ADescriptorThatIsNoLineStopsNamingIt) {
    struct Case {
        const char* name;
        std::string lineName;
        bool regularFileOn5;
        std::string message;
    };
    const Case cases[] = {
        {"not open", "fd:7", false, "descriptor 7: it is not open"},
        {"telnet, not open", "telnet:8", false, "descriptor 8: it is not open"},
        {"a regular file", "fd:5", true, "descriptor 5: it is not a socket, pty or serial device"},
        {"not a number", "fd:five", false, "\"five\" is not a descriptor number"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Installation site;
        site.Write("door.cfg", Layout1Config("caller.drp", "news.txt", "news.txt", "N", "0"));
        site.Write("caller.drp", Layout1Drop("COM1:", "ANN SMITH", "45"));
        site.Write("news.txt", "PLAIN LINE\r\n");
        site.Write("file.txt", "");
        int file = open(site.Path("file.txt").c_str(), O_RDWR | O_CLOEXEC);
        SpawnOptions options;
        options.argv = {BulletinBinary(), "door.cfg"};
        options.cwd = site.dir;
        options.env = {"DOOR_COM1=" + c.lineName};
        if (c.regularFileOn5) {
            options.inheritFd = file;
            options.inheritAs = kHostFd;
        }
        Child door = Spawn(options);
        EXPECT_EQ(WaitChild(door, 5000), 1);
        EXPECT_NE(ChildStderr(door).find(c.message), std::string::npos) << ChildStderr(door);
        EXPECT_EQ(site.Read("file.txt"), "") << "written to a file";
        close(file);
    }
}

// DOOR32.SYS comm type 0 is the drop file's caller on the local screen with
// no line opened; comm type 1 the serial port of that number.
TEST(LaunchE2eTest, Door32LocalAndSerialCommTypes) {
    {
        SCOPED_TRACE("comm type 0");
        LaunchRun run;
        WritePagedSite(run.site, "DOOR32.SYS", "4");
        run.site.Write("news.txt", "one line\r\n");
        run.site.Write("door.cfg", DosLines({"DOOR32.SYS", "4", "1", "4", "38400", "5", "60", "news.txt",
                                             "news.txt", "N", "1"}));
        run.site.Write("DOOR32.SYS", Door32("0", "0", "ANN SMITH", "45", "1", "2"));
        run.Start({"door.cfg"}, {"DOOR_COM1=fd:5"});
        EXPECT_EQ(WaitChild(run.child, 5000), 0) << ChildStderr(run.child);
        EXPECT_EQ(ReadQuiet(run.line.caller, 50, 200), "") << "a line was opened";
        EXPECT_EQ(ChildStderr(run.child), "") << "not a local session";
    }
    {
        SCOPED_TRACE("comm type 1, port 2");
        Installation site;
        PtyPair caller = OpenRawPty();
        site.Write("door.cfg", DosLines({"DOOR32.SYS", "4", "1", "4", "38400", "5", "60", "news.txt",
                                         "news.txt", "N", "1"}));
        site.Write("DOOR32.SYS", Door32("1", "2", "ANN SMITH", "45", "0", "2"));
        site.Write("news.txt", "PLAIN LINE\r\n");
        SpawnOptions options;
        options.argv = {BulletinBinary(), "door.cfg"};
        options.cwd = site.dir;
        options.env = {"DOOR_COM2=" + caller.slaveName};
        Child door = Spawn(options);
        std::string received;
        EXPECT_TRUE(ReadUntil(caller.master, received, "PLAIN LINE", 5000)) << ChildStderr(door);
        EXPECT_EQ(received.find("\x1b[0m"), std::string::npos) << "emulation 0 is not ANSI";
        EXPECT_EQ(WaitChild(door, 5000), 0) << ChildStderr(door);
        ClosePty(caller);
    }
}

// --dropfile and --node stand in for configuration lines 1 and 3, so one
// configuration serves every node; the paths may be Linux paths in any case.
TEST(LaunchE2eTest, OptionsAndLinuxPathsServeEveryNode) {
    LaunchRun run;
    std::filesystem::create_directories(run.site.Path("Nodes/Node7"));
    std::filesystem::create_directories(run.site.Path("Bulls"));
    run.site.Write("Nodes/Node7/door.sys", Layout1Drop("COM1:", "ANN SMITH", "45"));
    run.site.Write("Bulls/News.txt", "PLAIN LINE\r\n");
    // Line 1 names no file at all: --dropfile replaces it.
    run.site.Write("Nodes/Bulletin.Cfg", DosLines({"missing.drp", "1", "1", "4", "38400", "5", "60",
                                                   "bulls/NEWS.TXT", "bulls/NEWS.TXT", "N", "0"}));
    run.Start({"--node", "7", "--dropfile=" + run.site.dir + "/NODES/node7/DOOR.SYS", "--line", "fd:5",
               run.site.dir + "/nodes/BULLETIN.CFG", "ignored", "--check"},
              {});
    ASSERT_TRUE(run.Await("PLAIN LINE")) << run.received << ChildStderr(run.child);
    ASSERT_TRUE(run.Await("Press a key"));
    run.Keys("x");
    EXPECT_EQ(WaitChild(run.child, 5000), 0) << ChildStderr(run.child);
    EXPECT_EQ(ChildStderr(run.child), "");
}

}  // namespace
