// What the real door tells the sysop: the lines it sends the system log
// (read from a private syslog socket, the door started in a mount namespace
// of its own whose /dev/log is that socket), and bulletin --check on the
// mistakes a sysop makes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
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
using reliability::WaitUntilResting;

// Used for both the user and the group ID. It is text because it is only ever joined onto
// setpriv's arguments.
constexpr const char* kNobody = "65534";

// A syslog daemon of the test's own: a datagram socket the door's syslog()
// reaches as /dev/log.
struct PrivateSyslog {
    // Must stay declared before path: members are initialised in declaration order, and path is
    // built from dir.
    std::string dir = MakeTempDir();
    std::string path = dir + "/log";
    int fd = -1;
    PrivateSyslog() {
        // A datagram socket keeps message boundaries, so one recv returns one log message.
        // SOCK_CLOEXEC keeps this end out of the doors the test starts.
        fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        // bind creates the socket file. From here on messages queue in the socket, so a door may
        // log and exit before the test reads anything.
        if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            throw std::runtime_error("bind");
        // Sending to a Unix socket needs write permission on its file, and the umask may have
        // taken that away from other users.
        chmod(path.c_str(), 0666);
    }
    // Closing a bound Unix socket leaves its file behind, so the directory is removed with
    // everything in it.
    ~PrivateSyslog() {
        close(fd);
        std::filesystem::remove_all(dir);
    }
    // Every message that arrives until none has come for quietMs.
    std::vector<std::string> Messages(int quietMs) {
        std::vector<std::string> messages;
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            // The wait starts afresh for each message, so quietMs limits the silence after the
            // last one and not the total time. A timeout or a poll error ends the collection. What
            // is returned has left the queue, so a later call sees only newer messages.
            if (poll(&p, 1, quietMs) <= 0) return messages;
            char buffer[4096];
            ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            if (n > 0) messages.emplace_back(buffer, static_cast<size_t>(n));
        }
    }
};

// The door started by a shell in a mount namespace of its own, where /dev
// holds nothing but null and log, the test's socket. The caller's line is
// an inherited socket (no /dev needed).
Child StartWithPrivateLog(const PrivateSyslog& log, const Installation& site, int line,
                          const std::vector<std::string>& args) {
    // The empty tmpfs hides the real /dev in this namespace only, which frees the name /dev/log
    // for the link. The && chain keeps the door from starting on a half-built /dev. The final exec
    // replaces the shell, so the child's pid is the door's own, which the test needs to match
    // "bulletin[pid]".
    std::string command = "mount -t tmpfs -o mode=755 none /dev && mknod -m 666 /dev/null c 1 3 && ln -s " +
                          log.path + " /dev/log && exec " + BulletinBinary();
    // Arguments are joined with blanks and not quoted, so they must hold nothing the shell would
    // split or expand.
    for (const std::string& arg : args) command += " " + arg;
    SpawnOptions options;
    // Private propagation keeps the tmpfs mount from spreading to the /dev of the rest of the
    // machine.
    options.argv = {"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh", "-c", command};
    options.cwd = site.dir;
    options.env = {"TERM=xterm-256color"};
    options.inheritFd = line;
    // The number a test must use to name this line to the door, as in "--line fd:5".
    options.inheritAs = 5;
    return Spawn(options);
}

// Ends a door a failed assertion left running.
struct Reaped {
    // A reference, so declare the guard after its Child: locals are destroyed in reverse order and
    // the Child must still be alive.
    Child& child;
    ~Reaped() { WaitChild(child, 0); }
};

// Matches any part of a message, so the priority and time stamp that syslog() puts in front need
// not be known.
bool Holds(const std::vector<std::string>& messages, const std::string& text) {
    for (const std::string& message : messages)
        if (message.find(text) != std::string::npos) return true;
    return false;
}

std::string Joined(const std::vector<std::string>& messages) {
    std::string all;
    for (const std::string& message : messages) all += message + "\n";
    return all;
}

// Both blocks read the same socket. The first drains it once its door has ended, so the second
// block's checks cannot be met by the first one's messages.
TEST(SysopE2eTest, TheSystemLogNamesTheNodeTheCallerAndTheFolder) {
    if (geteuid() != 0 || access("/usr/bin/unshare", X_OK) != 0) GTEST_SKIP() << "needs root and unshare";
    PrivateSyslog log;
    {
        SCOPED_TRACE("a local session, then a warning and an abnormal end");
        Installation site;
        int fds[2];
        // One end plays the caller, the other becomes the door's line. Close-on-exec matters for
        // fds[0]: a copy left in the door would keep the line up after the test closes its own.
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        // news.ans is named here but never written, which is what brings on the warning about the
        // colour bulletin.
        site.Write("door.cfg", Layout1Config("caller.drp", "news.ans", "news.txt", "N", "0"));
        site.Write("caller.drp", Layout1Drop("COM1:", "ANN SMITH", "45"));
        site.Write("news.txt", "PLAIN LINE\r\n");
        // A directory of that name defeats opening the file for writing even for root, whom file
        // modes would not stop.
        std::filesystem::create_directory(site.Path("error.log"));  // the record cannot be written
        Child door = StartWithPrivateLog(log, site, fds[1], {"--node", "6", "--line", "fd:5", "door.cfg"});
        Reaped reaped{door};
        // With the test's copy closed, only the door holds this end, so a door that dies early
        // shows up as the end of the line.
        close(fds[1]);
        std::string received;
        bool prompt = ReadUntil(fds[0], received, "Press a key", 5000);
        // Even root can be refused a new mount namespace, for example inside a container.
        // unshare's own complaint on standard error tells that apart from a failing door.
        if (!prompt && ChildStderr(door).find("unshare") != std::string::npos)
            GTEST_SKIP() << "no mount namespace here: " << ChildStderr(door);
        ASSERT_TRUE(prompt) << received << ChildStderr(door);
        EXPECT_TRUE(WaitUntilResting(door.pid));
        close(fds[0]);  // the caller hangs up
        EXPECT_EQ(WaitChild(door, 5000), 0) << ChildStderr(door);
        std::vector<std::string> messages = log.Messages(300);
        // The exact prefix expected on the door's messages. The drop file's ANN SMITH appears as
        // Ann Smith, and canonical() resolves links in the temporary path.
        const std::string who = "bulletin[" + std::to_string(door.pid) +
                                "]: node 6, caller Ann Smith, folder " +
                                std::filesystem::canonical(site.dir).string() + ": ";
        EXPECT_TRUE(Holds(messages, who + "the colour bulletin \"news.ans\" cannot be used: no such file"))
            << Joined(messages);
        EXPECT_TRUE(Holds(messages, who + "session ended: no carrier")) << Joined(messages);
        EXPECT_TRUE(Holds(messages, who + "cannot write the record to error.log")) << Joined(messages);
        // A syslog priority is facility times 8 plus severity: user (1) and warning (4) give 1 * 8
        // + 4 = 12. Below, notice (5) gives 13 and error (3) gives 11.
        EXPECT_TRUE(Holds(messages, "<12>")) << "a warning is logged as a warning: " << Joined(messages);
        // Standard error is no screen here: it has the same lines.
        EXPECT_NE(ChildStderr(door).find("session ended: no carrier"), std::string::npos);
    }
    {
        SCOPED_TRACE("a local session and an error stop");
        Installation site;
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        // The two drop files fail differently: missing.drp does not exist and leads to a local
        // session, while short.drp exists with a single line and leads to an error stop.
        site.Write("door.cfg", Layout1Config("missing.drp", "news.txt", "news.txt", "N", "0"));
        site.Write("short.drp", "COM1:\r\n");
        Child local = StartWithPrivateLog(log, site, fds[1], {"--node", "2", "door.cfg"});
        Reaped reaped{local};
        EXPECT_TRUE(WaitUntilResting(local.pid));
        // No caller can hang up on a local session, so a signal ends it. Its exit code is
        // deliberately left unchecked.
        kill(local.pid, SIGTERM);
        WaitChild(local, 5000);
        Child stop =
            StartWithPrivateLog(log, site, fds[1], {"--node", "2", "--dropfile", "short.drp", "door.cfg"});
        // An error stop exits with 1, whereas the hang-up above exits with 0.
        EXPECT_EQ(WaitChild(stop, 5000), 1);
        close(fds[0]);
        close(fds[1]);
        std::vector<std::string> messages = log.Messages(300);
        EXPECT_TRUE(Holds(messages, "<13>")) << "a local session is a notice: " << Joined(messages);
        // No caller part stands between node and folder here, as a local session has no caller to
        // name.
        EXPECT_TRUE(
            Holds(messages, ": node 2, folder " + std::filesystem::canonical(site.dir).string() +
                                ": local session: drop file missing.drp named in door.cfg: no such file"))
            << Joined(messages);
        EXPECT_TRUE(Holds(messages, "<11>")) << "an error stop is an error: " << Joined(messages);
        EXPECT_TRUE(Holds(messages, ": error stop: short.drp")) << Joined(messages);
    }
}

// A caller waits on the line --line names: a missing drop file is an error
// stop with the reason in the system log and on standard error (the host's
// log here), never a local session on the caller's line.
TEST(SysopE2eTest, ANamedLineStopsWithTheReasonInTheSystemLog) {
    if (geteuid() != 0 || access("/usr/bin/unshare", X_OK) != 0) GTEST_SKIP() << "needs root and unshare";
    PrivateSyslog log;
    Installation site;
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);
    site.Write("door.cfg", Layout1Config("missing.drp", "news.txt", "news.txt", "N", "0"));
    Child door = StartWithPrivateLog(log, site, fds[1], {"--node", "4", "--line", "fd:5", "door.cfg"});
    Reaped reaped{door};
    close(fds[1]);
    int exit = WaitChild(door, 5000);
    if (exit != 1 && ChildStderr(door).find("unshare") != std::string::npos)
        GTEST_SKIP() << "no mount namespace here: " << ChildStderr(door);
    EXPECT_EQ(exit, 1) << ChildStderr(door);
    const std::string reason =
        "no caller's session on fd:5 (named by --line): drop file missing.drp named in door.cfg: no such "
        "file";
    std::vector<std::string> messages = log.Messages(300);
    EXPECT_TRUE(Holds(messages, ": node 4, folder " + std::filesystem::canonical(site.dir).string() +
                                    ": error stop: " + reason))
        << Joined(messages);
    EXPECT_NE(ChildStderr(door).find(reason), std::string::npos) << ChildStderr(door);
    EXPECT_EQ(ReadQuiet(fds[0], 200, 1000), "") << "the caller's line got bytes";
    close(fds[0]);
}

// A real BBS's DOOR32.SYS: --check and the run on the same files, on the
// real machine, agree; the check names what named the line and the fix.
TEST(SysopE2eTest, CheckAndRunAgreeOnARealBbsDoor32) {
    struct Case {
        const char* name;
        std::string commType, handle;
        std::vector<std::string> checkSays;
        std::string runSays;  // on standard error; the run ends with 1
    };
    const Case cases[] = {
        {"comm type 2 with socket handle -1 (a BBS that runs doors on stdio)",
         "2",
         "-1",
         {"telnet:-1, named by the drop file caller.sys", "cannot be used: \"-1\" is not a descriptor number",
          "fix: the BBS passes no socket (line 2 of its DOOR32.SYS is no descriptor): it runs doors on "
          "standard "
          "input and output, so start the door with --line stdio"},
         "telnet:-1: descriptor -1: \"-1\" is not a descriptor number"},
        {"comm type 1 with handle 1;x",
         "1",
         "1;x",
         {"cannot be used: bad open text \"COM1;x:38400,N,8,1,DT,IR4\""},
         "cannot open the serial line: bad open text \"COM1;x:38400,N,8,1,DT,IR4\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Installation site;
        site.Write("door.cfg", DosLines({"caller.sys", "4", "1", "4", "38400", "5", "60", "news.txt",
                                         "news.txt", "N", "0"}));
        site.Write("caller.sys", DosLines({c.commType, c.handle, "38400", "BBS", "1", "ANN SMITH", "ann",
                                           "20", "45", "1", "3"}));
        site.Write("news.txt", "PLAIN LINE\r\n");
        for (bool check : {true, false}) {
            SpawnOptions options;
            options.argv = {BulletinBinary()};
            if (check) options.argv.push_back("--check");
            options.argv.push_back("door.cfg");
            options.cwd = site.dir;
            int out[2];
            ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
            options.stdoutFd = out[1];
            Child door = Spawn(options);
            close(out[1]);
            std::string said = ReadQuiet(out[0], 300, 5000);
            close(out[0]);
            EXPECT_EQ(WaitChild(door, 5000), 1) << said << ChildStderr(door);
            if (check) {
                for (const std::string& text : c.checkSays)
                    EXPECT_NE(said.find(text), std::string::npos) << text << "\n" << said;
            } else {
                EXPECT_NE(ChildStderr(door).find(c.runSays), std::string::npos) << ChildStderr(door);
            }
        }
    }
}

// --check as the sysop runs it, on the mistakes only the real machine shows:
// a drop file the door's user may not read, a folder it may not write, a
// line that is not there.
TEST(SysopE2eTest, CheckOnTheRealMachine) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run the check as another user";
    struct Case {
        const char* name;
        bool asNobody;
        std::string drop;  // the drop file's mode
        std::string line;
        int exit;
        std::string said;
    };
    const Case cases[] = {
        {"a good installation", false, "0644", "stdio", 0, "Result: a caller's session would run."},
        {"the drop file unreadable for the door's user", true, "0600", "stdio", 1,
         "drop file caller.drp named in door.cfg: cannot be read: Permission denied"},
        {"the folder not writable: error.log", true, "0644", "stdio", 0, "error.log cannot be written in "},
        {"a descriptor that is not open", false, "0644", "fd:9", 1,
         "descriptor 9 (fd:9, named by --line) cannot be used: it is not open"},
        {"a device that is not there", false, "0644", "/dev/ttyUSB9", 1,
         "/dev/ttyUSB9 (named by --line) cannot be used: No such file or "
         "directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Installation site;
        site.Write("door.cfg", Layout1Config("caller.drp", "news.txt", "news.txt", "N", "0"));
        site.Write("caller.drp", Layout1Drop("COM1:", "ANN SMITH", "45"));
        site.Write("news.txt", "PLAIN LINE\r\n");
        site.Write("empty.txt", "");
        for (const auto& entry : std::filesystem::directory_iterator(site.dir))
            chmod(entry.path().c_str(), 0644);
        chmod(site.Path("caller.drp").c_str(), std::stoi(c.drop, nullptr, 8));
        chmod(site.dir.c_str(), 0755);
        SpawnOptions options;
        // The door's user may not reach the build tree (a clone in a home of
        // mode 0700): it runs a copy of the door of its own.
        std::string door = BulletinBinary(), doorDir;
        if (c.asNobody) {
            options.argv = {"/usr/bin/setpriv", std::string("--reuid=") + kNobody,
                            std::string("--regid=") + kNobody, "--clear-groups"};
            doorDir = MakeTempDir();
            chmod(doorDir.c_str(), 0755);
            door = CopyForAnotherUser(door, doorDir);
        }
        for (std::string word :
             {door, std::string("--check"), std::string("--line"), c.line, std::string("door.cfg")})
            options.argv.push_back(word);
        options.cwd = site.dir;
        int out[2];
        ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
        options.stdoutFd = out[1];
        Child check = Spawn(options);
        close(out[1]);
        std::string report;
        ReadUntil(out[0], report, "Result: ", 5000);
        ReadUntil(out[0], report, "\n", 500);
        close(out[0]);
        EXPECT_EQ(WaitChild(check, 5000), c.exit) << report << ChildStderr(check);
        EXPECT_NE(report.find(c.said), std::string::npos) << report;
        EXPECT_EQ(ChildStderr(check), "");
        EXPECT_FALSE(site.Has("error.log")) << "the check wrote error.log";
        if (!doorDir.empty()) std::filesystem::remove_all(doorDir);
    }
}

}  // namespace
