// Signals a BBS, the operator or the system may send a running door. SIGHUP
// with a caller on the line is carrier loss; SIGTERM (the BBS ending the
// door) and the other ending signals end the run at once with status 128
// plus the signal; none of them leaves the operator's terminal, or a caller's
// terminal on standard input, in raw mode.
#include <sys/wait.h>

#include <sstream>

#include "tests/reliability/door_run.h"

namespace {

using namespace reliability;

constexpr int kPromptEndMs = 2000;

struct SignalCase {
    int signal;
    bool local;  // no caller: the door runs for the operator alone
    int status;  // expected exit status
    bool logsNoCarrier;
};

// The bulletin door waiting at its key prompt gets the signal.
void RunSignalAtPrompt(const SignalCase& c) {
    SCOPED_TRACE(std::string(strsignal(c.signal)) + (c.local ? ", local session" : ", caller on the line"));
    PtyDoorRun run;
    run.site.Write("news.txt", NumberedBulletin(5));
    run.site.Write("door.cfg", Layout1Config("caller.drp", "news.txt", "news.txt", "N", "0"));
    run.site.Write("caller.drp", Layout1Drop("COM1:", "ANN SMITH", "45"));
    // A local session has no configuration to read and no line.
    std::vector<std::string> env;
    if (c.signal == SIGSEGV) {
        // In a sanitizer build the sanitizer would take the crash signal
        // itself and report it; here the door's own handling is under test.
        const char* options = getenv("ASAN_OPTIONS");
        env.push_back(std::string("ASAN_OPTIONS=") + (options ? options : "") + ":handle_segv=0");
    }
    run.child = StartDoor(BulletinBinary(), run.site, c.local ? "" : "door.cfg", run.caller.slaveName,
                          &run.screen, env);
    if (c.local) {
        for (int64_t until = NowMs() + 5000;
             NowMs() < until && run.screen.Output().find("Press a key") == std::string::npos;)
            usleep(5000);
        ASSERT_NE(run.screen.Output().find("Press a key"), std::string::npos)
            << "the local door never prompted";
    } else {
        ASSERT_TRUE(run.Await("Press a key")) << run.received;
    }
    EXPECT_TRUE(WaitUntilResting(run.child.pid));
    int64_t sentAt = NowMs();
    kill(run.child.pid, c.signal);
    int code = WaitChild(run.child, 10000);
    int64_t endedAfter = NowMs() - sentAt;
    std::string stderrText = ChildStderr(run.child);
    run.child.pid = -1;

    EXPECT_EQ(code, c.status) << stderrText;
    EXPECT_LT(endedAfter, kPromptEndMs) << "the door did not end promptly";
    std::vector<std::string> expected;
    if (c.logsNoCarrier) expected.push_back("no carrier");
    EXPECT_EQ(LogErrors(run.site.Read("error.log")), expected);
    EXPECT_TRUE(run.screen.WasDrawnOn());
    run.screen.ExpectRestored();
    EXPECT_TRUE(run.screen.LeftAlternateScreen()) << "the operator's terminal was left on the door's screen";
}

TEST(SignalTest, AtTheKeyPrompt) {
    const std::vector<SignalCase> cases = {
        {SIGHUP, false, 0, true},             // the caller's line dropped: carrier loss
        {SIGHUP, true, 128 + SIGHUP, false},  // the operator's terminal went away
        {SIGTERM, false, 128 + SIGTERM, false},
        {SIGTERM, true, 128 + SIGTERM, false},
        {SIGINT, false, 128 + SIGINT, false},
        {SIGQUIT, false, 128 + SIGQUIT, false},
    };
    for (const SignalCase& c : cases) RunSignalAtPrompt(c);
}

// Signals whose default action ends a program without a word: a run ended
// by one must still give the operator's terminal back. Every one ends the
// door with status 128 plus the signal; so does a crash.
TEST(SignalTest, OtherEndingSignalsRestoreTheTerminal) {
    const std::vector<SignalCase> cases = {
        {SIGUSR1, false, 128 + SIGUSR1, false},   {SIGUSR2, false, 128 + SIGUSR2, false},
        {SIGALRM, false, 128 + SIGALRM, false},   {SIGXCPU, false, 128 + SIGXCPU, false},
        {SIGIO, false, 128 + SIGIO, false},       {SIGSTKFLT, false, 128 + SIGSTKFLT, false},
        {SIGRTMIN, false, 128 + SIGRTMIN, false}, {SIGRTMAX, true, 128 + SIGRTMAX, false},
        {SIGSEGV, false, 128 + SIGSEGV, false},  // as a crash would raise them
        {SIGABRT, false, 128 + SIGABRT, false},
    };
    for (const SignalCase& c : cases) RunSignalAtPrompt(c);
}

// The first child of a process, once it has one; -1 when none comes.
pid_t FirstChildOf(pid_t parent) {
    std::string path = "/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children";
    for (int64_t until = NowMs() + 5000; NowMs() < until; usleep(2000)) {
        std::istringstream children(ReadWholeFile(path));
        pid_t child = -1;
        if (children >> child) return child;
    }
    return -1;
}

// Whether the process has ended (gone, or a zombie no one has reaped yet).
bool ProcessEnded(pid_t pid) {
    std::string stat = ReadWholeFile("/proc/" + std::to_string(pid) + "/stat");
    size_t close = stat.rfind(')');
    return close == std::string::npos || stat.compare(close + 1, 3, " Z ") == 0;
}

// The operator closes the terminal window the door runs in: the kernel hangs
// the terminal up and sends SIGHUP, to the door when the terminal is its own
// controlling terminal, or to the interactive shell the door was started
// from, which relays it to its jobs (and the kernel sends the door another
// once the shell has gone). With a caller on the line the door goes on
// without a screen and the caller ends the session as usual; without one the
// run ends as on a hang-up.
TEST(SignalTest, OperatorTerminalClosingLeavesTheCallerOn) {
    struct Case {
        const char* name;
        bool local;
        bool fromShell;
    };
    const Case cases[] = {{"the door's own controlling terminal", false, false},
                          {"a job of an interactive shell", false, true},
                          {"local session", true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PtyDoorRun run;
        run.site.Write("news.txt", NumberedBulletin(5));
        run.site.Write("door.cfg", Layout1Config("caller.drp", "news.txt", "news.txt", "N", "0"));
        run.site.Write("caller.drp", Layout1Drop("COM1:", "ANN SMITH", "45"));
        Child shell;
        pid_t door = -1;
        if (c.fromShell) {
            SpawnOptions options;
            options.argv = {"/bin/bash", "--norc", "--noprofile", "-i"};
            options.cwd = run.site.dir;
            options.env = {"TERM=xterm-256color", "PS1=$ "};
            options.stdinFd = options.stdoutFd = options.controllingTty = run.screen.slave();
            shell = Spawn(options);
            run.screen.Type("DOOR_COM1=" + run.caller.slaveName + " " + BulletinBinary() + " door.cfg\n");
            door = FirstChildOf(shell.pid);
            ASSERT_GT(door, 0) << "the shell started no door";
        } else {
            run.child = StartDoor(BulletinBinary(), run.site, c.local ? "" : "door.cfg", run.caller.slaveName,
                                  &run.screen);
            door = run.child.pid;
        }
        if (c.local) {
            for (int64_t until = NowMs() + 5000;
                 NowMs() < until && run.screen.Output().find("Press a key") == std::string::npos;)
                usleep(5000);
        } else {
            ASSERT_TRUE(run.Await("Press a key")) << run.received;
        }
        ASSERT_TRUE(WaitUntilResting(door));
        run.screen.HangUp();
        if (c.local) {
            EXPECT_EQ(WaitChild(run.child, 5000), 128 + SIGHUP);
            run.child.pid = -1;
            continue;
        }
        if (c.fromShell) {
            EXPECT_EQ(WaitChild(shell, 5000), 128 + SIGHUP) << "the shell outlived its terminal";
        }
        usleep(500 * 1000);
        int64_t cpuBefore = ProcessCpuMs(door);
        usleep(1000 * 1000);
        ASSERT_FALSE(ProcessEnded(door))
            << "the door ended with its terminal: " << LogErrors(run.site.Read("error.log")).size()
            << " log records";
        EXPECT_LT(ProcessCpuMs(door) - cpuBefore, 50) << "CPU ms over 1 s without a terminal";
        run.received.clear();
        ASSERT_TRUE(WaitUntilResting(door));
        ASSERT_EQ(write(run.caller.master, "x", 1), 1);
        EXPECT_TRUE(run.Await("\b\b\b")) << "the caller's key was not answered: " << run.received;
        if (c.fromShell) {
            // No longer the test's child: its end is seen in /proc.
            for (int64_t until = NowMs() + 5000; NowMs() < until && !ProcessEnded(door);) usleep(2000);
            EXPECT_TRUE(ProcessEnded(door));
        } else {
            EXPECT_EQ(WaitChild(run.child, 5000), 0) << ChildStderr(run.child);
            run.child.pid = -1;
        }
        EXPECT_EQ(LogErrors(run.site.Read("error.log")), std::vector<std::string>{});
    }
}

// Several programs send SIGHUP over and over at a door at its prompt (a BBS
// and its helpers all noticing the caller gone): the first is carrier loss,
// and the ones that arrive while the door ends, after it closed the line,
// change neither the exit status nor the log.
TEST(SignalTest, HangUpStormEndsOnceAsCarrierLoss) {
    constexpr int kSenders = 4;
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        PtyDoorRun run;
        run.site.Write("news.txt", NumberedBulletin(5));
        run.site.Write("door.cfg", Layout1Config("caller.drp", "news.txt", "news.txt", "N", "0"));
        run.site.Write("caller.drp", Layout1Drop("COM1:", "ANN SMITH", "45"));
        run.Start(BulletinBinary(), "door.cfg");
        ASSERT_TRUE(run.Await("Press a key")) << run.received;
        ASSERT_TRUE(WaitUntilResting(run.child.pid));
        std::vector<pid_t> senders;
        for (int i = 0; i < kSenders; ++i) {
            pid_t sender = fork();
            if (sender == 0) {
                // Until the door is gone (a zombie still takes signals: at
                // most two seconds of them).
                for (int n = 0; n < 4000 && kill(run.child.pid, SIGHUP) == 0; ++n) usleep(500);
                _exit(0);
            }
            senders.push_back(sender);
        }
        int code = WaitChild(run.child, 10000);
        std::string stderrText = ChildStderr(run.child);
        run.child.pid = -1;
        for (pid_t sender : senders) waitpid(sender, nullptr, 0);
        EXPECT_EQ(code, 0) << stderrText;
        EXPECT_EQ(LogErrors(run.site.Read("error.log")), std::vector<std::string>{"no carrier"});
        run.screen.ExpectRestored();
    }
}

// The BBS ends the door during its plain delay: the end comes at once, not
// after the delay.
TEST(SignalTest, TermDuringTheDelayEndsAtOnce) {
    PtyDoorRun run;
    run.site.Write("news.txt", NumberedBulletin(3));
    run.site.Write("door.cfg", Layout1Config("caller.drp", "news.txt", "news.txt", "N", "30"));
    run.site.Write("caller.drp", Layout1Drop("COM1:", "ANN SMITH", "45"));
    run.Start(BulletinBinary(), "door.cfg");
    ASSERT_TRUE(run.Await("Line 0003"));
    usleep(100000);
    int64_t sentAt = NowMs();
    kill(run.child.pid, SIGTERM);
    EXPECT_EQ(WaitChild(run.child, 10000), 128 + SIGTERM);
    EXPECT_LT(NowMs() - sentAt, kPromptEndMs);
    run.child.pid = -1;
    EXPECT_FALSE(run.site.Has("error.log"));
    run.screen.ExpectRestored();
}

// A stop sent from outside (the operator's Ctrl-Z is a key while the screen
// is drawn) halts the door: while it is stopped the operator's shell must
// get a usable terminal, and once continued the door goes on with its
// session and ends as usual.
TEST(SignalTest, StopAndContinueGiveTheTerminalBackMeanwhile) {
    PtyDoorRun run;
    run.site.Write("news.txt", NumberedBulletin(3));
    run.site.Write("door.cfg", Layout1Config("caller.drp", "news.txt", "news.txt", "N", "0"));
    run.site.Write("caller.drp", Layout1Drop("COM1:", "ANN SMITH", "45"));
    run.Start(BulletinBinary(), "door.cfg");
    ASSERT_TRUE(run.Await("Press a key"));
    kill(run.child.pid, SIGTSTP);
    int status = 0;
    for (int64_t until = NowMs() + 5000; NowMs() < until;) {
        if (waitpid(run.child.pid, &status, WUNTRACED | WNOHANG) == run.child.pid) break;
        usleep(2000);
    }
    ASSERT_TRUE(WIFSTOPPED(status)) << "the door did not stop";
    run.screen.ExpectRestored();
    kill(run.child.pid, SIGCONT);
    run.Send("x");
    run.received.clear();
    EXPECT_TRUE(run.Await("\b\b\b")) << "the door did not take the key after it was continued";
    EXPECT_EQ(WaitChild(run.child, 5000), 0);
    run.child.pid = -1;
    EXPECT_EQ(LogErrors(run.site.Read("error.log")), std::vector<std::string>{});
    run.screen.ExpectRestored();
}

// A BBS that hands the door the caller's own terminal as standard input and
// output: the door makes it raw for the session and must put it back on
// every way out, a signal included.
TEST(SignalTest, CallerTerminalOnStandardInputIsRestored) {
    struct Ending {
        const char* name;
        int signal;  // 0: the caller presses a key and the door ends normally
        int status;
    };
    for (const Ending& ending : {Ending{"normal end", 0, 0}, Ending{"SIGTERM", SIGTERM, 128 + SIGTERM},
                                 Ending{"SIGINT", SIGINT, 128 + SIGINT}}) {
        SCOPED_TRACE(ending.name);
        Installation site;
        site.Write("news.txt", NumberedBulletin(3));
        site.Write("door.cfg", Layout1Config("caller.drp", "news.txt", "news.txt", "N", "0"));
        site.Write("caller.drp", Layout1Drop("COM1:", "ANN SMITH", "45"));
        OperatorTerminal callerTerminal;  // cooked, as the BBS leaves it
        SpawnOptions options;
        options.argv = {BulletinBinary(), "door.cfg"};
        options.cwd = site.dir;
        options.env = {"DOOR_COM1=stdio", "TERM=xterm-256color"};
        options.stdinFd = callerTerminal.slave();
        options.stdoutFd = callerTerminal.slave();
        options.controllingTty = callerTerminal.slave();
        Child child = Spawn(options);
        for (int64_t until = NowMs() + 5000;
             NowMs() < until && callerTerminal.Output().find("Press a key") == std::string::npos;)
            usleep(5000);
        ASSERT_NE(callerTerminal.Output().find("Press a key"), std::string::npos);
        termios during{};
        tcgetattr(callerTerminal.slave(), &during);
        EXPECT_FALSE(during.c_lflag & ICANON) << "the caller's terminal was not made raw for the session";
        if (ending.signal != 0) {
            kill(child.pid, ending.signal);
        } else {
            EXPECT_TRUE(WaitUntilResting(child.pid));
            callerTerminal.Type("x");
        }
        EXPECT_EQ(WaitChild(child, 10000), ending.status) << ChildStderr(child);
        callerTerminal.ExpectRestored();
    }
}

}  // namespace
