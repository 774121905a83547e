// The bulletin door measured as a multi-node BBS runs it: started in its
// installation directory with the caller on a pty named by DOOR_COM1 (or on
// standard input and output), the caller's side read as fast as the machine
// can, the door watched from outside through the kernel's accounting.
//
//   door_bench [--smoke] [--runs N] [--only a,b,...] [--door PATH] [--samples] [--idle-seconds N]
//   door_bench --make-install
//
// Phases: startup, output, charset, wait, scale, limits, console, stalled, telnet, idle. Every figure is the
// median, minimum and maximum over the runs; each ratio pairs the two sides measured back to back in the same
// run. --door measures another build of the door against the same yardsticks; --samples prints every value
// behind a figure;
// --make-install leaves an installation in /tmp for profiling by hand.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vterm.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/harness.h"
#include "bench/install.h"
#include "platform/console/console_wire.h"
#include "platform/line/charset.h"

namespace {

// ------------------------------------------------------------- options

struct Options {
    // The BENCH_ macros are paths the build supplies. Of these five programs only door can be
    // replaced on the command line, by --door; the others stay fixed, so a differently built door
    // is still measured against the same yardsticks.
    std::string door = BENCH_BULLETIN;
    std::string busyDoor = BENCH_BULLETIN_BUSY_POLL;
    std::string writer = BENCH_ONE_BYTE_WRITER;
    std::string reference = BENCH_REFERENCE_DOOR;
    std::string staticDoor = BENCH_BULLETIN_STATIC;
    bool smoke = false;
    bool samples = false;  // print every value behind a figure
    // This count serves the strace counts, the busy-poll batches, the stalled callers and the
    // limits. The three counts below have their own defaults, and --runs can raise them but not
    // lower them: --runs 3 sets this to 3 and leaves 11, 15 and 11, while --runs 20 makes all four
    // 20.
    int runs = 5;
    int startupRuns = 11;
    int outputRuns = 15;
    int latencyRuns = 11;
    // Length in seconds of the watch at the prompt and of the watch on a stalled caller. CPU
    // figures are scaled to 10 s afterwards, so changing it alters the precision of a figure and
    // not its unit.
    double waitWindowS = 10;
    double idleWindowS = 600;  // the doors left alone at their prompt
    // IdleStart starts five kinds of process per pass, so 5 here means 25 processes waiting in the
    // background while the other phases run.
    int idleCopies = 5;        // per line
    int scaleCopies = 200;
    int scaleRuns = 3;
    double scaleWindowS = 60;  // a whole minute: every copy's clock turns once in it
    double busyScaleWindowS = 5;
    // Phase names from --only. An empty set selects every phase, and names are compared as typed,
    // so a name that matches no phase selects nothing.
    std::set<std::string> only;
    bool Wants(const std::string& phase) const { return only.empty() || only.count(phase); }
};

Options options;
// Counts steps that went wrong, and main turns a nonzero count into exit status 1. A missed target
// is printed by Row or RatioRow and is not counted here, so a slow door alone does not make the
// run fail.
int failures = 0;

// Reports on stderr, which keeps the figures on stdout readable, and then returns. A caller has to
// leave or skip its own step afterwards; the benchmark itself goes on with the next run.
void Fail(const std::string& what) {
    std::fprintf(stderr, "door_bench: %s\n", what.c_str());
    ++failures;
}

// ------------------------------------------------------------- report

void Section(const std::string& title) { std::printf("\n== %s\n", title.c_str()); }

void Note(const std::string& text) { std::printf("   %s\n", text.c_str()); }

// One figure: median, minimum and maximum of the values. target is "" for a
// figure without one; otherwise met says whether the statistic the target
// names is within it.
void Row(const std::string& name, const std::vector<double>& values, const char* unit,
         const std::string& target = "", int met = -1) {
    // The list is empty when every run behind the figure failed. The row then says so and returns
    // before the target is looked at, so a figure without data is neither met nor missed.
    Summary s = Summarize(values);
    if (s.count == 0) {
        std::printf("   %-58s %10s\n", name.c_str(), "no data");
        return;
    }
    // Picks the decimals by size so that the columns stay narrow: 1234.56 prints as 1235, 12.34 as
    // 12.3 and 1.5 as 1.500. The absolute value is tested, so an early arrival, which is a
    // negative lateness, is formatted the same way.
    auto number = [](double v) {
        char text[32];
        if (std::fabs(v) >= 1000)
            std::snprintf(text, sizeof text, "%.0f", v);
        else if (std::fabs(v) >= 10)
            std::snprintf(text, sizeof text, "%.1f", v);
        else
            std::snprintf(text, sizeof text, "%.3f", v);
        return std::string(text);
    };
    std::printf("   %-58s %10s %10s %10s  %-4s n=%-3zu", name.c_str(), number(s.median).c_str(),
                number(s.min).c_str(), number(s.max).c_str(), unit, s.count);
    // Any nonzero met prints as met, and that includes the default of -1. A call that names a
    // target therefore has to pass its own verdict as well.
    if (!target.empty()) std::printf(" target %s: %s", target.c_str(), met ? "met" : "MISSED");
    std::printf("\n");
    if (options.samples) {
        // The samples are sorted in a copy, so the printed list runs from minimum to maximum and
        // says nothing about the order of the runs.
        std::vector<double> sorted = values;
        std::sort(sorted.begin(), sorted.end());
        std::printf("     samples:");
        for (double v : sorted) std::printf(" %s", number(v).c_str());
        std::printf("\n");
    }
}

void Header() { std::printf("   %-58s %10s %10s %10s\n", "", "median", "min", "max"); }

// The door's median over the floor's; a target of 0 shows the ratio only.
void RatioRow(const std::string& name, const std::vector<double>& door, const std::vector<double>& floor,
              double target) {
    // This is a ratio of two medians, unlike the ratio figures of the output phases, which divide
    // within one run and take the median of the quotients. The doors and floors of a wait batch
    // are separate processes with no one-to-one pairing, so medians are compared: 0.130 ms against
    // 0.100 ms gives 1.30.
    if (door.empty() || floor.empty()) {
        std::printf("   %-58s %10s\n", name.c_str(), "no data");
        return;
    }
    double d = Summarize(door).median, f = Summarize(floor).median;
    // A floor median of zero gives a ratio of 0 here instead of a division by zero.
    double ratio = f > 0 ? d / f : 0;
    std::printf("   %-58s %10.3f ms / %.3f ms = %.2f", name.c_str(), d, f, ratio);
    if (target > 0) std::printf("  target <= %.1f: %s", target, ratio <= target ? "met" : "MISSED");
    std::printf("\n");
}

// ------------------------------------------------------------- doors

enum class Line { Pty, Stdio };

// Describes how LaunchDoor connects a program: which kind of line the caller is on and whether an
// operator's terminal exists. label and env are plain pointers, so text that is built at run time
// has to outlive the variant and each door launched with it.
struct Variant {
    const char* label;
    Line line;
    bool drawn;
    const char* env = nullptr;  // one more NAME=value for the door
};

const Variant kPtyHeadless{"pty, headless", Line::Pty, false};
const Variant kPtyDrawn{"pty, operator's screen drawn", Line::Pty, true};
// The floor program waking once a minute with no terminal of its own.
const Variant kPtyHeadlessMinutes{"pty, headless, waking once a minute", Line::Pty, false,
                                  "REFERENCE_MINUTES=1"};
const Variant kStdio{"stdio", Line::Stdio, false};

// The prompt's text without its brackets. WaitPrompt looks for this first and then for the closing
// bracket, since the two may arrive in separate reads.
const std::string kPromptText = "Press a key";
// The 11 characters of the text plus two brackets. EraseBytes depends on this number, so it has to
// change together with kPromptText.
const size_t kPromptVisible = 13;  // "[Press a key]"

// Backspace moves the cursor without clearing anything, so erasing takes three steps: 13
// backspaces to the prompt's start, 13 spaces over it and 13 backspaces to return, 39 bytes in
// all. The benchmark searches for exactly this sequence, and a door that cleared its prompt in
// another way would count as not having answered.
std::string EraseBytes() {
    return std::string(kPromptVisible, '\b') + std::string(kPromptVisible, ' ') +
           std::string(kPromptVisible, '\b');
}

// One running program with its lines and the logs that read them. LaunchDoor fills it, WaitPrompt
// sets promptEnd, and AnswerKey, HangUp or EndDoor sees the process to its end. Each user finishes
// with CloseDoor, which also copes with a door that got stuck at any of these stages.
struct Door {
    Variant variant{};
    BenchPty caller;
    BenchPty op;
    std::unique_ptr<ByteLog> callerLog;
    std::unique_ptr<ByteLog> opLog;
    Process process;
    // Offset in the caller's log just past the prompt's closing bracket. AnswerKey starts its
    // search here, so nothing sent before the prompt can be taken for the erase.
    size_t promptEnd = 0;
    // True once the process needs no more killing. CloseDoor kills the process when this is still
    // false.
    bool ended = false;
    int exitCode = -1;
};

// The caller's log exists before the process is started, so the door's first byte gets its arrival
// time from a reader that is already in place. PhaseStartup depends on this order, as it times the
// byte at offset 0.
std::unique_ptr<Door> LaunchDoor(const std::string& program, const std::string& dir, const Variant& variant,
                                 bool spin) {
    auto door = std::make_unique<Door>();
    door->variant = variant;
    door->caller = OpenPty(true);
    door->callerLog = std::make_unique<ByteLog>(door->caller.master, spin);
    Launch launch;
    launch.program = program;
    launch.args = {"door.cfg"};
    launch.cwd = dir;
    // On a stdio line the door is handed the slave as its input, output and controlling terminal.
    // On a pty line it gets just the device's name in DOOR_COM1 and opens the device itself, which
    // leaves its standard descriptors free for an operator's screen.
    if (variant.line == Line::Stdio) {
        launch.env = {"DOOR_COM1=stdio"};
        launch.stdinFd = door->caller.slave;
        launch.stdoutFd = door->caller.slave;
        launch.controllingTty = door->caller.slave;
    } else {
        launch.env = {"DOOR_COM1=" + door->caller.name};
    }
    if (variant.env != nullptr) launch.env.push_back(variant.env);
    // The operator's terminal takes over the standard descriptors, so drawn goes with Line::Pty;
    // on a stdio line it would replace the caller's own connection. The 25 by 80 size is the one
    // StatusMinutesShownAt replays the log with, and the two have to agree.
    if (variant.drawn) {
        door->op = OpenPty(false, 25, 80);
        door->opLog = std::make_unique<ByteLog>(door->op.master, false);
        launch.env.push_back("TERM=xterm-256color");
        launch.stdinFd = door->op.slave;
        launch.stdoutFd = door->op.slave;
        launch.stderrFd = door->op.slave;
        launch.controllingTty = door->op.slave;
    }
    door->process = Start(launch);
    return door;
}

// The key prompt is on the caller's screen: the door now rests in its wait.
bool WaitPrompt(Door& door, int timeoutMs) {
    // The search runs from offset 0, so it finds the first prompt of the session. The bracket gets
    // its own 2 s allowance after the text has been seen, on top of timeoutMs.
    size_t at = door.callerLog->WaitFor(kPromptText, 0, timeoutMs);
    if (at == std::string::npos) return false;
    size_t close = door.callerLog->WaitFor("]", at, 2000);
    if (close == std::string::npos) return false;
    door.promptEnd = close + 1;
    return true;
}

// For a door that is expected to end by itself, as after a limit has run out. A door still running
// after timeoutMs is killed and keeps exit code -1, which the callers' test for 0 then reports. A
// second call does nothing.
void EndDoor(Door& door, int timeoutMs = 5000) {
    if (door.ended) return;
    int64_t endNs = 0;
    door.exitCode = WaitEnd(door.process, timeoutMs, &endNs);
    if (door.exitCode < 0) {
        Kill(door.process);
        door.exitCode = -1;
    }
    door.ended = true;
}

// The order matters: the process goes first, then the logs are stopped and destroyed, and the ptys
// are closed last, because the logs read from their masters. Stop may be a second call here, after
// HangUp or StallCaller, and op is passed to ClosePty even when no operator's terminal was opened.
void CloseDoor(Door& door) {
    if (!door.ended) {
        Kill(door.process);
        door.ended = true;
    }
    if (door.callerLog) door.callerLog->Stop();
    if (door.opLog) door.opLog->Stop();
    door.callerLog.reset();
    door.opLog.reset();
    ClosePty(door.caller);
    ClosePty(door.op);
}

struct Answer {
    // The three times below are filled in together on the successful path, so they mean something
    // only when this is true.
    bool ok = false;
    double firstMs = 0;   // key written -> first byte of the erase received
    double answerMs = 0;  // key written -> whole prompt erase received
    double endMs = 0;     // key written -> door process gone
};

// A key typed by the caller (or on the operator's keyboard) at the prompt.
Answer AnswerKey(Door& door, bool fromOperator) {
    Answer answer;
    // The log was perhaps started without spinning, to keep many waiting doors from disturbing
    // each other. It is switched over for this one answer, and the 2 ms pause lets the change take
    // effect before the clock starts. The mode is set back below once the door has ended.
    door.callerLog->SetSpin(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // Writing to a pty's master is what typing on that terminal looks like to the program. An
    // operator's key needs a door started with a drawn screen, since otherwise op was never
    // opened.
    int fd = fromOperator ? door.op.master : door.caller.master;
    int64_t sent = NowNs();
    if (write(fd, "x", 1) != 1) {
        Fail("cannot type a key");
        return answer;
    }
    const std::string erase = EraseBytes();
    // The erase is looked for on the caller's line for both kinds of key, so an operator's key is
    // timed through the door and out to the caller.
    size_t at = door.callerLog->WaitFor(erase, door.promptEnd, 3000);
    int64_t endNs = 0;
    // The end is awaited even when no erase was found, so that the door's state is settled before
    // either failure is reported. A negative code means that it is still running; ended then stays
    // false and CloseDoor kills it.
    int code = WaitEnd(door.process, 3000, &endNs, true);
    door.ended = code >= 0;
    door.exitCode = code;
    door.callerLog->SetSpin(false);
    if (at == std::string::npos) {
        Fail("the prompt was not erased after a key");
        return answer;
    }
    if (code != 0) {
        Fail("the door did not end with exit code 0 after a key (" + std::to_string(code) + ")");
        return answer;
    }
    // The two times bracket the erase: the first is the arrival of its byte 0 and the second that
    // of its byte 38. They are equal when all 39 bytes came in one read, and they differ when the
    // door or the line split them.
    answer.firstMs = double(door.callerLog->ArrivalNs(at) - sent) / 1e6;
    answer.answerMs = double(door.callerLog->ArrivalNs(at + erase.size() - 1) - sent) / 1e6;
    answer.endMs = double(endNs - sent) / 1e6;
    answer.ok = true;
    return answer;
}

// The caller hangs up at the prompt: the time until the door has logged the
// lost carrier and ended.
bool HangUp(Door& door, double& endMs) {
    // The log is stopped before the master is closed because it reads that descriptor. Closing the
    // master is what the door sees as the hang-up, so the clock is read immediately before it.
    door.callerLog->Stop();
    int64_t dropped = NowNs();
    ClosePtyMaster(door.caller);
    int64_t endNs = 0;
    // A lost caller is a normal end for a door, hence the demand for exit code 0. endMs is written
    // only on success, and a caller must not use it after false.
    int code = WaitEnd(door.process, 3000, &endNs, true);
    door.ended = code >= 0;
    door.exitCode = code;
    if (code != 0) {
        Fail("the door did not end with exit code 0 after a hang-up (" + std::to_string(code) + ")");
        return false;
    }
    endMs = double(endNs - dropped) / 1e6;
    return true;
}

// ------------------------------------------------------------- output

struct Transfer {
    // ms may be 0 in a transfer that is ok, when the form feed and the last byte arrived in the
    // same read, so code that divides by it has to look first. cpuMs stays 0 when the counters
    // could not be taken.
    bool ok = false;
    double ms = 0;
    double cpuMs = 0;  // the program's CPU time, exec to the end of its output
};

// Time from the form feed before the bulletin to its last byte; formFeed is
// what the form feed becomes on the caller's line.
Transfer TimeBulletin(ByteLog& log, size_t firstFeedFrom, const std::string& bulletin, int timeoutMs,
                      const std::string& formFeed = "\f") {
    Transfer t;
    // A timeout or a changed bulletin returns with ok still false, and the callers report the
    // failed delivery in their own words. With a form feed at offset 100 and 60000 bytes to
    // follow, the body starts at 101, the wait is for 60101 bytes in all, and the byte at offset
    // 60100 stops the clock.
    size_t feed = log.WaitFor(formFeed, firstFeedFrom, timeoutMs);
    if (feed == std::string::npos) return t;
    const size_t body = feed + formFeed.size();
    if (!log.WaitSize(body + bulletin.size(), timeoutMs)) return t;
    // The bytes are compared in full, so a door cannot gain time by dropping or altering output.
    // The comparison runs after the last byte has arrived and does not add to the measured time.
    if (log.Bytes(body, body + bulletin.size()) != bulletin) {
        Fail("the bulletin reached the caller changed");
        return t;
    }
    // Both ends are arrival times at the reader, so the program's start-up and the work it does
    // before the form feed stay out of the figure.
    t.ms = double(log.ArrivalNs(body + bulletin.size() - 1) - log.ArrivalNs(feed)) / 1e6;
    t.ok = true;
    return t;
}

// The yardstick on the same kind of line: one byte per write, or (whole)
// everything in one write.
Transfer RunWriter(const std::string& dir, Line line, const std::string& bulletin, bool whole = false) {
    BenchPty caller = OpenPty(true);
    ByteLog log(caller.master, true);
    Launch launch;
    launch.program = options.writer;
    launch.cwd = dir;
    if (whole) launch.args = {"--whole"};
    if (line == Line::Stdio) {
        launch.args.insert(launch.args.end(), {"stdio", "bull.ans"});
        launch.stdinFd = caller.slave;
        launch.stdoutFd = caller.slave;
    } else {
        launch.args.insert(launch.args.end(), {caller.name, "bull.ans"});
    }
    Process process = Start(launch);
    // The search starts at offset 0 because this program sends no start-up screen; its first form
    // feed is already the one before the bulletin. The door's runs have to skip one first.
    Transfer t = TimeBulletin(log, 0, bulletin, 10000);
    // The counters are read between the exit and WaitEnd: late enough to cover the whole run, and
    // while the process id can still be looked up. If the exit is not seen within 5 s, cpuMs stays
    // 0 and PhaseOutput leaves the CPU ratio out.
    if (WaitExited(process, 5000)) t.cpuMs = double(ReadCounters(process.pid).cpuNs) / 1e6;
    if (WaitEnd(process, 5000) != 0) {
        Kill(process);
        t.ok = false;
    }
    log.Stop();
    ClosePty(caller);
    if (!t.ok) Fail("the one-byte writer did not deliver the bulletin");
    return t;
}

// Declared ahead because PhaseOutput and the socket yardstick use them, while their definitions
// stand with the other telnet code further down.
std::string TelnetWire(const std::string& bytes);
Transfer RunSocketOutput(const std::string& dir, bool telnet, const std::string& bulletin);

// Starts a program on a caller's connection: its standard input and output
// are one end of a new socket pair, read by `log` from before the program
// starts. Returns the caller's end, or -1 (and says so) without a pair.
int StartOnSocket(Launch& launch, bool spin, std::unique_ptr<ByteLog>& log, Process& process) {
    int sv[2];
    // Close-on-exec keeps both ends from being inherited under their own numbers; the program gets
    // its end as standard input and output. A descriptor leaking into a child would hold the
    // connection open after the door had gone.
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
        Fail("no socket pair");
        return -1;
    }
    log = std::make_unique<ByteLog>(sv[0], spin);
    launch.stdinFd = launch.stdoutFd = sv[1];
    process = Start(launch);
    // The benchmark drops its copy of the program's end, so the connection closes when the program
    // exits. The returned end belongs to the caller, who stops the log before closing it.
    close(sv[1]);
    return sv[0];
}

// The one-write yardstick on a socket as standard input and output, the
// bulletin escaped for telnet.
Transfer RunSocketWriter(const std::string& dir, const std::string& bulletin) {
    Transfer t;
    Launch launch;
    launch.program = options.writer;
    launch.args = {"--whole", "--telnet", "stdio", "bull.ans"};
    launch.cwd = dir;
    std::unique_ptr<ByteLog> log;
    Process process;
    int caller = StartOnSocket(launch, true, log, process);
    if (caller < 0) return t;
    // The yardstick escapes the bulletin itself, so what must arrive is the escaped form. This
    // keeps its byte count equal to that of the telnet door it is compared with.
    t = TimeBulletin(*log, 0, TelnetWire(bulletin), 10000);
    if (WaitExited(process, 5000)) t.cpuMs = double(ReadCounters(process.pid).cpuNs) / 1e6;
    if (WaitEnd(process, 5000) != 0) {
        Kill(process);
        t.ok = false;
    }
    log->Stop();
    close(caller);
    if (!t.ok) Fail("the one-write writer did not deliver the bulletin on a socket");
    return t;
}

Transfer RunDoorOutput(const std::string& dir, const Variant& variant, const std::string& bulletin) {
    auto door = LaunchDoor(options.door, dir, variant, true);
    Transfer t;
    // The start-up's form feed comes first; the bulletin's is the second.
    size_t first = door->callerLog->WaitFor("\f", 0, 10000);
    // The search resumes one byte after the start-up's form feed; starting at that byte again
    // would find the same one and time the start-up screen instead of the bulletin.
    if (first != std::string::npos) t = TimeBulletin(*door->callerLog, first + 1, bulletin, 20000);
    // The CPU time is taken while the door rests at its prompt, so it covers exec, start-up and
    // the bulletin but not the answer. The key then lets the door end by itself, and a door that
    // fails to answer makes the whole transfer invalid, even though its bulletin was timed.
    if (t.ok && WaitPrompt(*door, 5000)) {
        t.cpuMs = double(ReadCounters(door->process.pid).cpuNs) / 1e6;
        Answer a = AnswerKey(*door, false);
        t.ok = a.ok;
    } else {
        t.ok = false;
    }
    CloseDoor(*door);
    if (!t.ok) Fail(std::string("the door did not deliver its bulletin (") + variant.label + ")");
    return t;
}

// Writes to the caller's line during a whole run (start-up, the bulletin,
// the prompt and its answer), counted by strace: the calls on the line's
// descriptor that took bytes. The line's descriptor is the one opened on
// the caller's device, or standard output (or the door's own open of it).
struct WriteCount {
    // Set when at least one successful write on the caller's line was found. The two counts below
    // are doubles because they go straight into the lists that Row summarises.
    bool ok = false;
    double writes = 0;
    double bytes = 0;
};

// Runs one whole session under strace, then reads the trace in a single pass, learning the line's
// descriptors from the openat calls as it goes. The timings of such a run mean nothing, so none
// are returned.
WriteCount CountLineWrites(const std::string& dir, const Variant& variant, bool telnet) {
    WriteCount count;
    std::string trace = dir + "/strace.out";
    BenchPty caller = OpenPty(true);
    int sv[2] = {-1, -1};
    Launch launch;
    launch.program = "/usr/bin/strace";
    // With -f and -o together strace starts each line with the process id, and the parser below
    // relies on that column. openat is traced solely to learn which descriptor is the line; the
    // other four are the calls that are counted.
    launch.args = {"-f", "-qq", "-e",         "trace=openat,write,writev,sendto,sendmsg",
                   "-o", trace, options.door, "door.cfg"};
    launch.cwd = dir;
    std::string device;
    int readFd = caller.master;
    // The telnet flag takes precedence over the variant's line, which is why the caller of this
    // function can pass any variant without a drawn screen along with it. The socket's near end
    // then serves both for reading and for typing the key.
    if (telnet) {
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return count;
        launch.env = {"DOOR_COM1=telnet"};
        launch.stdinFd = launch.stdoutFd = sv[1];
        readFd = sv[0];
        device = "/proc/self/fd/1";
    } else if (variant.line == Line::Stdio) {
        launch.env = {"DOOR_COM1=stdio"};
        launch.stdinFd = launch.stdoutFd = caller.slave;
        launch.controllingTty = caller.slave;
        device = "/proc/self/fd/1";
    } else {
        launch.env = {"DOOR_COM1=" + caller.name};
        device = caller.name;
    }
    BenchPty op;
    std::unique_ptr<ByteLog> opLog;
    if (variant.drawn) {
        op = OpenPty(false, 25, 80);
        opLog = std::make_unique<ByteLog>(op.master, false);
        launch.env.push_back("TERM=xterm-256color");
        launch.stdinFd = launch.stdoutFd = launch.stderrFd = op.slave;
        launch.controllingTty = op.slave;
    }
    auto log = std::make_unique<ByteLog>(readFd, true);
    Process process = Start(launch);
    // As in StartOnSocket, the benchmark's copy of the door's end is given up once the door has
    // it.
    if (sv[1] >= 0) close(sv[1]);
    bool prompted = log->WaitFor(kPromptText, 0, 20000) != std::string::npos;
    if (prompted) {
        // The text has been seen but its bracket may still be on the way. The pause lets the door
        // finish the prompt and settle into its wait, which under strace takes longer than usual,
        // before the key is sent.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (write(readFd, "x", 1) != 1) prompted = false;
    }
    if (WaitEnd(process, 10000) != 0) {
        Kill(process);
        prompted = false;
    }
    log->Stop();
    log.reset();
    if (opLog) opLog->Stop();
    opLog.reset();
    ClosePty(op);
    ClosePty(caller);
    if (sv[0] >= 0) close(sv[0]);
    if (!prompted) {
        Fail("the door under strace did not run to its end");
        return count;
    }
    std::ifstream in(trace);
    // Descriptor numbers are kept as text, the way they appear in the trace. Standard output
    // counts from the start on a stdio or telnet line; on a pty line the set starts empty and is
    // filled by the door's openat of the device.
    std::set<std::string> lineFds;
    if (variant.line == Line::Stdio || telnet) lineFds.insert("1");
    for (std::string line; std::getline(in, line);) {
        size_t call = line.find_first_not_of(' ', line.find(' '));  // after the process id
        if (call == std::string::npos) continue;
        std::string rest = line.substr(call);
        // The last match is wanted, because the written data is printed in the same line and may
        // itself contain an equals sign and a space. What follows is the call's result.
        size_t eq = rest.rfind("= ");
        if (eq == std::string::npos) continue;
        if (rest.rfind("openat(", 0) == 0) {
            // The quotes are part of the search, so that /dev/pts/1 is not found inside
            // /dev/pts/12.
            if (rest.find("\"" + device + "\"") == std::string::npos) continue;
            // A failed open has -1 as its result, and its minus sign fails this test. An open that
            // returned 6 adds 6 to the set, and writes to descriptor 6 count from there on.
            if (std::isdigit(static_cast<unsigned char>(rest[eq + 2])))
                lineFds.insert(std::to_string(std::atol(rest.c_str() + eq + 2)));
            continue;
        }
        size_t open = rest.find('(');
        size_t comma = rest.find(',');
        if (open == std::string::npos || comma == std::string::npos || comma < open) continue;
        std::string name = rest.substr(0, open);
        if (name != "write" && name != "writev" && name != "sendto" && name != "sendmsg") continue;
        // The text between the parenthesis and the first comma is the descriptor argument. Writes
        // to the operator's screen, to logs or to the console go to other numbers and drop out
        // here.
        if (!lineFds.count(rest.substr(open + 1, comma - open - 1))) continue;
        // A line that would take nothing returns -1 and is not counted, so a door that retries
        // after a full buffer is charged for the writes that moved bytes. A result of 512 adds one
        // write and 512 bytes.
        long took = std::atol(rest.c_str() + eq + 2);
        if (took > 0) {
            count.writes += 1;
            count.bytes += double(took);
        }
    }
    unlink(trace.c_str());
    count.ok = count.writes > 0;
    if (!count.ok) Fail("strace showed no writes to the caller's line");
    return count;
}

void PhaseOutput() {
    Section("Output: the 60000-byte colour bulletin, no paging, form feed to last byte at the caller (" +
            std::to_string(options.outputRuns) + " runs)");
    Note("yardsticks on the same kind of line in the same run: the form feed and the whole bulletin in");
    Note("one write (the least a program can do), and one byte per write (the former output rule);");
    Note("where the one write reaches the reader in a single read its time is 0 and no ratio is shown");
    std::string dir = MakeInstall({});
    std::string bulletin = InstallBulletin(dir);
    const Variant variants[] = {kPtyHeadless, kPtyDrawn, kStdio};
    const std::string kTelnetLabel = "telnet on a socket";
    struct Figures {
        std::vector<double> door, doorCpu, whole, wholeRatio, wholeCpu, wholeCpuRatio;
        std::vector<double> writer, ratio, writerCpu, cpuRatio;
    } figures[4];
    for (int run = 0; run < options.outputRuns; ++run) {
        for (int v = 0; v < 4; ++v) {
            // Which goes first alternates, so that a drift of the machine
            // does not favour either side.
            Transfer w, d, o;
            auto door = [&] {
                d = v < 3 ? RunDoorOutput(dir, variants[v], bulletin) : RunSocketOutput(dir, true, bulletin);
            };
            auto writers = [&] {
                if (v < 3) w = RunWriter(dir, variants[v].line, bulletin);
                o = v < 3 ? RunWriter(dir, variants[v].line, bulletin, true) : RunSocketWriter(dir, bulletin);
            };
            if (run % 2 == 0) {
                writers();
                door();
            } else {
                door();
                writers();
            }
            if (!d.ok || !o.ok) continue;
            Figures& f = figures[v];
            f.door.push_back(d.ms);
            f.doorCpu.push_back(d.cpuMs);
            f.whole.push_back(o.ms);
            // On a socket the one write may arrive in a single read: no time to divide by.
            if (o.ms > 0) f.wholeRatio.push_back(d.ms / o.ms);
            f.wholeCpu.push_back(o.cpuMs);
            if (o.cpuMs > 0) f.wholeCpuRatio.push_back(d.cpuMs / o.cpuMs);
            if (v < 3 && w.ok) {
                f.writer.push_back(w.ms);
                f.ratio.push_back(d.ms / w.ms);
                f.writerCpu.push_back(w.cpuMs);
                if (w.cpuMs > 0) f.cpuRatio.push_back(d.cpuMs / w.cpuMs);
            }
        }
    }
    Header();
    for (int v = 0; v < 4; ++v) {
        const Figures& f = figures[v];
        std::string label = v < 3 ? std::string(variants[v].label) : kTelnetLabel;
        Row(label + ": door", f.door, "ms");
        Row(label + ": one write", f.whole, "ms");
        Summary r = Summarize(f.wholeRatio);
        Row(label + ": door / one write", f.wholeRatio, "x", "<= 1.5 (median)", r.count && r.median <= 1.5);
        Row(label + ": door CPU, exec to prompt", f.doorCpu, "ms");
        Row(label + ": one-write CPU, exec to exit", f.wholeCpu, "ms");
        Summary c = Summarize(f.wholeCpuRatio);
        Row(label + ": CPU door / one write", f.wholeCpuRatio, "x", "<= 3 (median)",
            c.count && c.median <= 3);
        if (v < 3) {
            Row(label + ": one byte per write", f.writer, "ms");
            Row(label + ": door / one byte per write", f.ratio, "x");
            Row(label + ": one-byte CPU, exec to exit", f.writerCpu, "ms");
            Row(label + ": CPU door / one byte per write", f.cpuRatio, "x");
        }
    }

    Section("Writes to the caller's line in a whole run (start-up, bulletin, prompt, answer), by strace");
    Header();
    for (int v = 0; v < 4; ++v) {
        std::vector<double> writes, bytes;
        for (int run = 0; run < std::min(options.runs, 3); ++run) {
            WriteCount c = CountLineWrites(dir, v < 3 ? variants[v] : kPtyHeadless, v == 3);
            if (!c.ok) continue;
            writes.push_back(c.writes);
            bytes.push_back(c.bytes);
        }
        std::string label = v < 3 ? std::string(variants[v].label) : kTelnetLabel;
        Row(label + ": writes that took bytes", writes, "");
        Row(label + ": bytes they took", bytes, "B");
    }
    RemoveInstall(dir);
}

// ------------------------------------------------------------- charset

// The same door and bulletin with the caller's charset given: the bytes the
// caller must receive, and the time they take.
Transfer RunCharsetOutput(const std::string& dir, const Variant& variant, const std::string& wire,
                          const std::string& formFeed) {
    auto door = LaunchDoor(options.door, dir, variant, true);
    Transfer t;
    // The start-up's form feed is looked for as the plain byte for both charsets, while the
    // bulletin's is looked for in the form given. For a UTF-8 caller the two differ, which is why
    // formFeed is passed in instead of being fixed.
    size_t first = door->callerLog->WaitFor("\f", 0, 10000);
    if (first != std::string::npos) t = TimeBulletin(*door->callerLog, first + 1, wire, 20000, formFeed);
    if (t.ok && WaitPrompt(*door, 5000)) {
        t.cpuMs = double(ReadCounters(door->process.pid).cpuNs) / 1e6;
        t.ok = AnswerKey(*door, false).ok;
    } else {
        t.ok = false;
    }
    CloseDoor(*door);
    if (!t.ok) Fail(std::string("the door did not deliver its bulletin (") + variant.label + ")");
    return t;
}

void PhaseCharset() {
    Section(
        "Caller charset: the 60000-byte colour bulletin to a UTF-8 caller against a PC one, pty, headless (" +
        std::to_string(options.outputRuns) + " runs)");
    std::string dir = MakeInstall({});
    std::string bulletin = InstallBulletin(dir);
    std::string utf8;
    // The expected bytes come from converting the whole bulletin in one call. The door has to
    // deliver exactly these, however it cuts the text into pieces while sending.
    CharsetEncode(bulletin, utf8);
    const Variant pc{"cp437", Line::Pty, false, "DOOR_CHARSET=cp437"};
    const Variant wide{"utf8", Line::Pty, false, "DOOR_CHARSET=utf8"};
    std::vector<double> pcMs, utf8Ms, ratio, pcCpu, utf8Cpu, cpuRatio;
    for (int run = 0; run < options.outputRuns; ++run) {
        Transfer a, b;
        if (run % 2 == 0) {
            a = RunCharsetOutput(dir, pc, bulletin, "\f");
            b = RunCharsetOutput(dir, wide, utf8, kCharsetFormFeed);
        } else {
            b = RunCharsetOutput(dir, wide, utf8, kCharsetFormFeed);
            a = RunCharsetOutput(dir, pc, bulletin, "\f");
        }
        // A run counts when both sides succeeded, which keeps the six lists on the same runs,
        // apart from a CPU ratio left out for a zero divisor.
        if (!a.ok || !b.ok) continue;
        pcMs.push_back(a.ms);
        utf8Ms.push_back(b.ms);
        // More bytes travel for UTF-8, and the ratio compares the time for the same bulletin, not
        // the time per byte. A median of 2.2 ms against 2.0 ms would sit right at the limit of
        // 1.10.
        ratio.push_back(b.ms / a.ms);
        pcCpu.push_back(a.cpuMs);
        utf8Cpu.push_back(b.cpuMs);
        if (a.cpuMs > 0) cpuRatio.push_back(b.cpuMs / a.cpuMs);
    }
    Header();
    Note("utf8 sends " + std::to_string(utf8.size()) + " bytes for the file's " +
         std::to_string(bulletin.size()));
    Row("cp437: form feed to last byte", pcMs, "ms");
    Row("utf8: form feed to last byte", utf8Ms, "ms");
    Summary r = Summarize(ratio);
    Row("utf8 / cp437", ratio, "x", "<= 1.10 (median)", r.count && r.median <= 1.1);
    Row("cp437: door CPU, exec to prompt", pcCpu, "ms");
    Row("utf8: door CPU, exec to prompt", utf8Cpu, "ms");
    Row("CPU utf8 / cp437", cpuRatio, "x");
    RemoveInstall(dir);
}

// ------------------------------------------------------------- waiting

enum class Action { CallerKey, OperatorKey, HangUp };

// The figures of one program, gathered over all its copies in a batch. CPU, wake-ups and memory
// get a value from each copy, and an answer list gets one only from the copies given that action,
// so the lists differ in length.
struct WaitFigures {
    std::vector<double> cpuMs, wakesPerS, privateDirtyKb, hwmKb, rssKb;
    std::vector<double> callerAnswerMs, callerEndMs, operatorAnswerMs, operatorEndMs, hangUpMs;
    std::vector<double> callerFirstMs, operatorFirstMs;
};

// Starts, for every action, one copy of each program, all at the key prompt
// together; watches them wait; then answers each copy as its action says,
// the programs taking turns, so that each sees the machine as the others do.
std::vector<WaitFigures> WaitBatch(const std::vector<std::string>& programs, const Variant& variant,
                                   const std::vector<Action>& actions) {
    // Results are in the order of programs. Callers index them by that position, with the door at
    // 0 and the floor at 1.
    std::vector<WaitFigures> figures(programs.size());
    std::string dir = MakeInstall({});
    struct Copy {
        std::unique_ptr<Door> door;
        size_t program;
        Action action;
    };
    std::vector<Copy> copies;
    // The programs vary fastest, so neighbouring copies are door, floor, door, floor. The answers
    // further down go through this same order, and that is what makes the programs take turns. Two
    // programs with 11 keys and 11 hang-ups make 44 processes.
    for (Action action : actions)
        for (size_t p = 0; p < programs.size(); ++p)
            copies.push_back({LaunchDoor(programs[p], dir, variant, false), p, action});
    bool ready = true;
    // After a copy has failed, the others are still waited for, so each one that is stuck gets its
    // own report. The measurements are then skipped for the whole batch, because a missing or
    // still busy copy would change the conditions for the rest.
    for (auto& copy : copies) {
        if (!WaitPrompt(*copy.door, 60000)) {
            Fail(std::string("a door never reached the key prompt (") + variant.label + ")");
            ready = false;
        }
    }
    if (ready) {
        for (auto& copy : copies) copy.door->callerLog->WaitQuiet(200, 2000);
        std::vector<ProcCounters> before;
        for (auto& copy : copies) {
            // Memory is read before the window opens, so the cost of reading it is not part of the
            // waiting figures. A failed reading is left out, but the counters are stored
            // regardless, which keeps before in step with copies.
            WaitFigures& f = figures[copy.program];
            ProcMemory m = ReadMemory(copy.door->process.pid);
            if (m.ok) {
                f.privateDirtyKb.push_back(double(m.privateDirtyKb));
                f.hwmKb.push_back(double(m.hwmKb));
                f.rssKb.push_back(double(m.rssKb));
            }
            before.push_back(ReadCounters(copy.door->process.pid));
        }
        int64_t windowStart = NowNs();
        std::this_thread::sleep_for(std::chrono::milliseconds(int64_t(options.waitWindowS * 1000)));
        std::vector<ProcCounters> after;
        for (auto& copy : copies) after.push_back(ReadCounters(copy.door->process.pid));
        // The window is measured instead of assumed, since the sleep may overrun and reading many
        // processes takes time. A door that used 2.1 ms in 10.5 s is entered as 2.0 ms per 10 s.
        double windowS = double(NowNs() - windowStart) / 1e9;
        for (size_t i = 0; i < copies.size(); ++i) {
            if (!before[i].ok || !after[i].ok) {
                Fail("no scheduler statistics for a door");
                continue;
            }
            WaitFigures& f = figures[copies[i].program];
            // Normalised to the 10 seconds the target names.
            f.cpuMs.push_back(double(after[i].cpuNs - before[i].cpuNs) / 1e6 * (10.0 / windowS));
            f.wakesPerS.push_back(double(after[i].switches - before[i].switches) / windowS);
        }
        for (auto& copy : copies) {
            WaitFigures& f = figures[copy.program];
            switch (copy.action) {
                case Action::CallerKey:
                case Action::OperatorKey: {
                    bool op = copy.action == Action::OperatorKey;
                    Answer a = AnswerKey(*copy.door, op);
                    // This break leaves the switch and not the loop, so the remaining copies are
                    // still answered. AnswerKey has already reported the failure.
                    if (!a.ok) break;
                    (op ? f.operatorAnswerMs : f.callerAnswerMs).push_back(a.answerMs);
                    (op ? f.operatorFirstMs : f.callerFirstMs).push_back(a.firstMs);
                    (op ? f.operatorEndMs : f.callerEndMs).push_back(a.endMs);
                    break;
                }
                case Action::HangUp: {
                    double ms;
                    if (HangUp(*copy.door, ms)) f.hangUpMs.push_back(ms);
                    break;
                }
            }
        }
        // Every copy of a door that was hung up on logs exactly one record.
        size_t hangUps = std::count(actions.begin(), actions.end(), Action::HangUp);
        // The floor program keeps no error log, so it is left out of the expected number. The
        // copies share one installation and with it one log: 11 hang-ups for one door must leave
        // 11 records there, and fewer would mean that doors writing at nearly the same moment lost
        // some.
        size_t doorsLogging = std::count_if(programs.begin(), programs.end(),
                                            [](const std::string& p) { return p != options.reference; });
        if (hangUps && doorsLogging) {
            std::string log = InstallErrorLog(dir);
            size_t records = 0;
            for (size_t at = log.find("no carrier"); at != std::string::npos;
                 at = log.find("no carrier", at + 1))
                ++records;
            if (records != hangUps * doorsLogging)
                Fail("error.log holds " + std::to_string(records) + " \"no carrier\" records for " +
                     std::to_string(hangUps * doorsLogging) + " hang-ups");
        }
    }
    // Every copy is closed before the installation is removed, because it is their working
    // directory. Copies that have already ended pass through here too, for the sake of their logs
    // and ptys.
    for (auto& copy : copies) CloseDoor(*copy.door);
    RemoveInstall(dir);
    return figures;
}

// Each entry becomes one copy per program in WaitBatch, since a door answers a single key or
// hang-up and is then gone. Actions(11, 0, 11) therefore asks for 22 copies of each program.
std::vector<Action> Actions(int callerKeys, int operatorKeys, int hangUps) {
    std::vector<Action> actions(size_t(callerKeys), Action::CallerKey);
    actions.insert(actions.end(), size_t(operatorKeys), Action::OperatorKey);
    actions.insert(actions.end(), size_t(hangUps), Action::HangUp);
    return actions;
}

void ReportWait(const std::string& label, const WaitFigures& f, bool judge) {
    auto maxOf = [](const std::vector<double>& v) { return v.empty() ? 0.0 : Summarize(v).max; };
    auto medianOf = [](const std::vector<double>& v) { return v.empty() ? 0.0 : Summarize(v).median; };
    (void)maxOf;
    // The waiting figures that carry targets come from the long watch (idle).
    Row(label + ": CPU per 10 s at the prompt", f.cpuMs, "ms");
    Row(label + ": wake-ups at the prompt", f.wakesPerS, "/s");
    if (!f.callerAnswerMs.empty()) {
        Row(label + ": caller's key -> first erase byte", f.callerFirstMs, "ms");
        Row(label + ": caller's key -> prompt erased", f.callerAnswerMs, "ms");
        Row(label + ": caller's key -> door ended", f.callerEndMs, "ms");
    }
    if (!f.operatorAnswerMs.empty()) {
        Row(label + ": operator's key -> first erase byte", f.operatorFirstMs, "ms");
        Row(label + ": operator's key -> prompt erased", f.operatorAnswerMs, "ms");
        Row(label + ": operator's key -> door ended", f.operatorEndMs, "ms");
    }
    // The hang-up's goal is a ratio to the floor of the same batch (below).
    (void)judge;
    (void)medianOf;
    if (!f.hangUpMs.empty()) Row(label + ": hang-up -> logged and ended", f.hangUpMs, "ms");
}

void PhaseWait() {
    // Each door answers one key, so the reaction times take more doors than
    // the other figures: they spread more on a shared machine.
    int n = options.latencyRuns;
    char title[240];
    std::snprintf(
        title, sizeof title,
        "Waiting at the key prompt after the bulletin (%d doors per line at the prompt together, %g s "
        "window; %d answers of each kind)",
        2 * n, options.waitWindowS, n);
    Section(title);
    Note("beside each door, the floor: a minimal program that sleeps in poll() at the prompt and answers,");
    Note("run in the same batch and answered in turn with the door, timed the same way");
    Header();
    const std::vector<std::string> both = {options.door, options.reference};
    std::vector<WaitFigures> headless = WaitBatch(both, kPtyHeadless, Actions(n, 0, n));
    ReportWait("pty, headless", headless[0], true);
    ReportWait("floor, pty", headless[1], false);
    std::vector<WaitFigures> drawn = WaitBatch(both, kPtyDrawn, Actions(n, n, 0));
    ReportWait("pty, drawn", drawn[0], true);
    ReportWait("floor, pty with a terminal", drawn[1], false);
    std::vector<WaitFigures> stdio = WaitBatch(both, kStdio, Actions(n, 0, n));
    ReportWait("stdio", stdio[0], true);
    ReportWait("floor, stdio", stdio[1], false);

    Section(
        "A key at the prompt until the first answer byte at the caller, door against the floor in the same "
        "batch");
    Note("ratio of the medians; target <= 1.3");
    RatioRow("pty, headless: caller's key", headless[0].callerFirstMs, headless[1].callerFirstMs, 1.3);
    RatioRow("pty, drawn: caller's key", drawn[0].callerFirstMs, drawn[1].callerFirstMs, 1.3);
    RatioRow("pty, drawn: operator's key", drawn[0].operatorFirstMs, drawn[1].operatorFirstMs, 1.3);
    RatioRow("stdio: caller's key", stdio[0].callerFirstMs, stdio[1].callerFirstMs, 1.3);
    RatioRow("pty, headless: caller's key -> prompt erased", headless[0].callerAnswerMs,
             headless[1].callerAnswerMs, 0);
    RatioRow("pty, drawn: caller's key -> prompt erased", drawn[0].callerAnswerMs, drawn[1].callerAnswerMs,
             0);
    Note("a hang-up until the door has logged it and ended, against the floor's end; target <= 1.2");
    RatioRow("pty, headless: hang-up", headless[0].hangUpMs, headless[1].hangUpMs, 1.2);
    RatioRow("stdio: hang-up", stdio[0].hangUpMs, stdio[1].hangUpMs, 1.2);

    Section("Memory of one copy at the key prompt after the 60000-byte bulletin");
    Header();
    Row("pty, drawn: private dirty", drawn[0].privateDirtyKb, "KB", "<= 1024 KB (every run)",
        !drawn[0].privateDirtyKb.empty() && Summarize(drawn[0].privateDirtyKb).max <= 1024);
    Row("pty, drawn: peak resident (VmHWM)", drawn[0].hwmKb, "KB");
    Row("pty, drawn: resident now (VmRSS)", drawn[0].rssKb, "KB");
    Row("pty, headless: private dirty", headless[0].privateDirtyKb, "KB");
    Row("pty, headless: peak resident (VmHWM)", headless[0].hwmKb, "KB");
    Row("stdio: private dirty", stdio[0].privateDirtyKb, "KB");
    Row("stdio: peak resident (VmHWM)", stdio[0].hwmKb, "KB");
    Row("floor, pty: private dirty", headless[1].privateDirtyKb, "KB");
    Row("floor, pty: peak resident (VmHWM)", headless[1].hwmKb, "KB");

    Section("The same door polling without the platform's wait (busy-poll build), for comparison");
    Header();
    // Each of these keeps a CPU busy: fewer of them, so the machine is not
    // overcommitted.
    int busy = options.runs;
    std::vector<WaitFigures> busyHeadless =
        WaitBatch({options.busyDoor}, kPtyHeadless, Actions(busy, 0, busy));
    ReportWait("busy-poll, pty, headless", busyHeadless[0], false);
    std::vector<WaitFigures> busyDrawn = WaitBatch({options.busyDoor}, kPtyDrawn, Actions(busy, busy, 0));
    ReportWait("busy-poll, pty, drawn", busyDrawn[0], false);
}

// ------------------------------------------------------------- console

// A door with no terminal of its own serves its console on a socket; in a
// directory it may not make, it serves none: the same door without it.
const Variant kStdioNoConsole{"stdio, no console socket", Line::Stdio, false,
                              "DOOR_CONSOLE_DIR=/proc/no-console"};

// A viewer of the door's console as doorconsole is one: attached, reading
// every frame as it comes, typing a key when asked.
struct ConsoleViewer {
    // The socket is shared: the reader thread receives on it, while the benchmark's own thread
    // sends keys through it. The counters are atomic because that thread reads them while frames
    // are still arriving.
    int fd = -1;
    std::atomic<bool> stop{false};
    std::atomic<size_t> bytes{0};
    // Zero means that nothing has come yet. The reader thread is the one that sets it, once, and
    // PhaseStalled polls it to time the first frame.
    std::atomic<int64_t> firstNs{0};  // when the first bytes came
    std::thread reader;

    // Connects, introduces itself and starts the reader, in that order. On failure the descriptor
    // may already be open; it stays in fd and the destructor closes it, so callers need no
    // clean-up of their own. The running thread holds a pointer to this object, which must
    // therefore stay where it is.
    bool Attach(const std::string& path) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The address field has a fixed size and must hold the terminating zero as well, so a path
        // as long as the field is already refused. The copy below includes that zero.
        if (path.size() >= sizeof address.sun_path) return false;
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return false;
        const std::string hello = ConsoleWireHelloMessage(kConsoleHelloAttach);
        // MSG_NOSIGNAL turns a door that has gone away into a failed send instead of a SIGPIPE
        // that would end the benchmark. A partly sent greeting is treated as a failure as well.
        if (send(fd, hello.data(), hello.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(hello.size()))
            return false;
        reader = std::thread([this] {
            char chunk[65536];
            while (!stop) {
                pollfd p{fd, POLLIN, 0};
                // The 20 ms limit on the wait is what lets the thread notice stop when the door
                // sends nothing. Without it the destructor could wait in join for as long as the
                // door stayed silent.
                if (poll(&p, 1, 20) <= 0) continue;
                ssize_t n = recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
                // End of stream means the door has closed the console, so the thread ends by
                // itself. An error such as no data after all falls through both tests and the loop
                // polls again.
                if (n == 0) break;
                if (n > 0) {
                    if (firstNs == 0) firstNs = NowNs();
                    bytes += size_t(n);
                }
            }
        });
        return true;
    }
    // The thread is joined before the descriptor is closed, so it cannot be reading from a number
    // that has since been given to something else. A viewer that never attached has no thread to
    // join and perhaps no descriptor.
    ~ConsoleViewer() {
        stop = true;
        if (reader.joinable()) reader.join();
        if (fd >= 0) close(fd);
    }
};

struct ConsoleRun {
    Transfer output;
    // Separate from output.ok, because the bulletin may have been timed properly in a run whose
    // key got no answer. keyMs is valid only when this is true.
    bool keyOk = false;
    double keyMs = 0;  // viewer's key written -> whole prompt erase at the caller
    size_t viewerBytes = 0;
};

// The bulletin on a stdio line, the caller read only once the door's socket
// is there (and the viewer attached, with one), so that a viewer sees the
// whole bulletin; the same holding back without one.
ConsoleRun RunConsoleOutput(const std::string& dir, const std::string& consoleDir,
                            const std::string& bulletin, bool withViewer) {
    ConsoleRun run;
    BenchPty caller = OpenPty(true);
    Launch launch;
    launch.program = options.door;
    launch.args = {"door.cfg"};
    launch.cwd = dir;
    launch.env = {"DOOR_COM1=stdio", "DOOR_CONSOLE_DIR=" + consoleDir};
    launch.stdinFd = caller.slave;
    launch.stdoutFd = caller.slave;
    launch.controllingTty = caller.slave;
    Process process = Start(launch);
    // The door names its socket after its own process id, so the path is known as soon as the
    // process has been started.
    std::string path = consoleDir + "/" + std::to_string(process.pid) + ".sock";
    struct stat st;
    // Looks for the socket every 100 microseconds for up to 5 s. The loop ends on success and on
    // timeout alike, and the second stat below tells the two apart.
    for (int64_t until = NowNs() + 5'000'000'000; stat(path.c_str(), &st) != 0 && NowNs() < until;)
        usleep(100);
    ConsoleViewer viewer;
    if (stat(path.c_str(), &st) != 0 || (withViewer && !viewer.Attach(path))) {
        Fail("the door's console socket did not appear");
        Kill(process);
        ClosePty(caller);
        return run;
    }
    // Reading begins here and not before. Until then the caller's pty takes no more than its
    // buffer holds, so the bulletin cannot run past a viewer that is still attaching.
    ByteLog log(caller.master, true);
    size_t first = log.WaitFor("\f", 0, 10000);
    if (first != std::string::npos) run.output = TimeBulletin(log, first + 1, bulletin, 20000);
    // A failed bulletin skips the search for the prompt, and a missing prompt skips the search for
    // its bracket, so one test on promptEnd covers all three cases.
    size_t prompt = run.output.ok ? log.WaitFor(kPromptText, 0, 5000) : std::string::npos;
    size_t promptEnd = prompt == std::string::npos ? prompt : log.WaitFor("]", prompt, 2000);
    if (promptEnd == std::string::npos) {
        run.output.ok = false;
        Fail("the door did not reach its prompt (console)");
        Kill(process);
        log.Stop();
        ClosePty(caller);
        return run;
    }
    run.output.cpuMs = double(ReadCounters(process.pid).cpuNs) / 1e6;
    // The door rests in its wait once the prompt is out; the key comes then.
    log.WaitQuiet(50, 1000);
    int64_t sent = NowNs();
    // A viewer's key travels as a message of the console protocol, while the caller's is the bare
    // byte on the line. Both must lead to the same erase at the caller.
    const std::string key = ConsoleWireKeyMessage("x");
    bool typed =
        withViewer ? send(viewer.fd, key.data(), key.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(key.size())
                   : write(caller.master, "x", 1) == 1;
    const std::string erase = EraseBytes();
    // promptEnd is the position of the bracket itself in this function, hence the added 1. In Door
    // the field of the same name already lies past it.
    size_t at = typed ? log.WaitFor(erase, promptEnd + 1, 3000) : std::string::npos;
    if (at != std::string::npos) {
        run.keyOk = true;
        run.keyMs = double(log.ArrivalNs(at + erase.size() - 1) - sent) / 1e6;
    }
    if (WaitEnd(process, 3000) != 0) {
        Kill(process);
        Fail("the door did not end with exit code 0 after a key (console)");
        run.output.ok = false;
    }
    run.viewerBytes = viewer.bytes;
    log.Stop();
    ClosePty(caller);
    return run;
}

void PhaseConsole() {
    int n = options.latencyRuns;
    char title[200];
    std::snprintf(
        title, sizeof title,
        "Console socket: the key prompt on a stdio line with and without it (%d doors each, %g s window)", n,
        options.waitWindowS);
    Section(title);
    Header();
    // Each batch holds a single program, so its figures are at index 0. The two batches run one
    // after the other and not side by side, each with its own installation.
    WaitFigures with = WaitBatch({options.door}, kStdio, Actions(n, 0, 0))[0];
    WaitFigures without = WaitBatch({options.door}, kStdioNoConsole, Actions(n, 0, 0))[0];
    Summary w = Summarize(with.wakesPerS), wo = Summarize(without.wakesPerS);
    Row("stdio, console socket: CPU per 10 s at the prompt", with.cpuMs, "ms");
    Row("stdio, no console socket: CPU per 10 s at the prompt", without.cpuMs, "ms");
    // The 0.05 of slack is less than one extra wake-up: in a 10 s window a single wake-up is
    // already 0.1 per second. It absorbs small differences in window length but not a door that
    // really wakes more often.
    Row("stdio, console socket: wake-ups at the prompt", with.wakesPerS, "/s",
        "no more than without (median)", w.count && wo.count && w.median <= wo.median + 0.05);
    Row("stdio, no console socket: wake-ups at the prompt", without.wakesPerS, "/s");
    Row("stdio, console socket: caller's key -> prompt erased", with.callerAnswerMs, "ms");

    Section("Console viewer: the 60000-byte bulletin on a stdio line with one viewer attached and without (" +
            std::to_string(options.outputRuns) + " runs)");
    std::string dir = MakeInstall({});
    std::string bulletin = InstallBulletin(dir);
    // The sockets are put inside this installation, so the runs do not depend on the door's
    // default console directory.
    std::string consoleDir = dir + "/console";
    std::vector<double> viewed, alone, ratio, viewedCpu, aloneCpu, cpuRatio, keyMs, frames;
    for (int run = 0; run < options.outputRuns; ++run) {
        ConsoleRun a, v;
        if (run % 2 == 0) {
            a = RunConsoleOutput(dir, consoleDir, bulletin, false);
            v = RunConsoleOutput(dir, consoleDir, bulletin, true);
        } else {
            v = RunConsoleOutput(dir, consoleDir, bulletin, true);
            a = RunConsoleOutput(dir, consoleDir, bulletin, false);
        }
        // The key's time is kept whenever the viewer's side produced it, even if the pair is then
        // dropped. This list can thus be longer than those of the bulletin.
        if (v.keyOk) keyMs.push_back(v.keyMs);
        if (!a.output.ok || !v.output.ok) continue;
        viewed.push_back(v.output.ms);
        alone.push_back(a.output.ms);
        ratio.push_back(v.output.ms / a.output.ms);
        viewedCpu.push_back(v.output.cpuMs);
        aloneCpu.push_back(a.output.cpuMs);
        if (a.output.cpuMs > 0) cpuRatio.push_back(v.output.cpuMs / a.output.cpuMs);
        frames.push_back(double(v.viewerBytes) / 1024);
    }
    Header();
    Row("stdio, one viewer: bulletin", viewed, "ms");
    Row("stdio, no viewer: bulletin", alone, "ms");
    Summary r = Summarize(ratio);
    Row("viewer / no viewer", ratio, "x", "<= 1.10 (median)", r.count && r.median <= 1.1);
    Row("stdio, one viewer: door CPU, exec to prompt", viewedCpu, "ms");
    Row("stdio, no viewer: door CPU, exec to prompt", aloneCpu, "ms");
    Row("CPU viewer / no viewer", cpuRatio, "x");
    Row("bytes the viewer was sent", frames, "KB");
    Summary k = Summarize(keyMs);
    Row("viewer's key -> door's answer at the caller", keyMs, "ms", "<= 1 ms (median)",
        k.count && k.median <= 1.0);
    RemoveInstall(dir);
}

// ------------------------------------------------------------- stalled

// The caller stops reading once the bulletin has begun: the line fills and
// the door waits in its write. True while the door is still running then.
bool StallCaller(Door& door) {
    // The first form feed on the line is the signal to stop reading. From then on nothing empties
    // the pty, and the 300 ms give the door time to fill it and come to rest.
    if (door.callerLog->WaitFor("\f", 0, 10000) == std::string::npos) return false;
    door.callerLog->Stop();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Reading the counters doubles as a test for life: a door that had fitted all its output into
    // the buffers and ended would not have been held up, and the measurement would be void.
    return ReadCounters(door.process.pid).ok;
}

// A caller whose line takes nothing in the middle of the bulletin: F5 on
// the operator's keyboard, or from an attached viewer, ends the door as at a
// prompt, and a viewer attaching then gets its first frame at once.
void PhaseStalled() {
    Section("A caller who stops reading mid-bulletin: the operator's F5 and a viewer (" +
            std::to_string(options.runs) + " runs)");
    std::string dir = MakeInstall({});
    std::string consoleDir = dir + "/console";
    const std::string consoleEnv = "DOOR_CONSOLE_DIR=" + consoleDir;
    // The variant stores the pointer it is given, so consoleEnv is a named string that lives until
    // the end of this function. A temporary would be gone before the first launch.
    const Variant withConsole{"pty, headless, console socket", Line::Pty, false, consoleEnv.c_str()};
    std::vector<double> keyboardMs, frameMs, viewerKickMs;
    for (int run = 0; run < options.runs; ++run) {
        auto drawn = LaunchDoor(options.door, dir, kPtyDrawn, false);
        if (StallCaller(*drawn)) {
            int64_t sent = NowNs(), endNs = 0;
            // These five bytes are what an xterm sends for F5, in keeping with the TERM value
            // LaunchDoor gives a drawn door. The time runs to the end of the process, since a
            // stalled caller cannot receive any answer.
            if (write(drawn->op.master, "\x1b[15~", 5) == 5 &&
                WaitEnd(drawn->process, 3000, &endNs, true) == 0)
                keyboardMs.push_back(double(endNs - sent) / 1e6);
            else
                Fail("F5 on the operator's keyboard did not end a stalled door");
            drawn->ended = true;
        } else {
            Fail("the door ended before its caller stalled");
        }
        CloseDoor(*drawn);

        auto headless = LaunchDoor(options.door, dir, withConsole, false);
        if (StallCaller(*headless)) {
            std::string path = consoleDir + "/" + std::to_string(headless->process.pid) + ".sock";
            ConsoleViewer viewer;
            // The clock starts before the connection is made, so the figure includes connecting,
            // the greeting and the door noticing both while it is held in its write.
            int64_t attached = NowNs();
            if (viewer.Attach(path)) {
                for (int64_t until = NowNs() + 2'000'000'000; viewer.firstNs == 0 && NowNs() < until;)
                    usleep(50);
                if (viewer.firstNs != 0)
                    frameMs.push_back(double(viewer.firstNs - attached) / 1e6);
                else
                    Fail("a viewer of a stalled door got no frame");
                int64_t sent = NowNs(), endNs = 0;
                // The length is given explicitly because the first byte is zero, and a plain
                // string would end there and send an empty key. The pair is the PC keyboard's form
                // of an extended key, a zero followed by the scan code.
                const std::string f5 = ConsoleWireKeyMessage(std::string("\0\x3f", 2));
                if (send(viewer.fd, f5.data(), f5.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(f5.size()) &&
                    WaitEnd(headless->process, 3000, &endNs, true) == 0)
                    viewerKickMs.push_back(double(endNs - sent) / 1e6);
                else
                    Fail("F5 from a viewer did not end a stalled door");
                headless->ended = true;
            } else {
                Fail("no console socket on a stalled door");
            }
        } else {
            Fail("the door ended before its caller stalled");
        }
        CloseDoor(*headless);
    }
    Header();
    // Judges the slowest run, and treats an empty list as not within the limit.
    auto within = [](const std::vector<double>& v, double limit) {
        return !v.empty() && Summarize(v).max <= limit;
    };
    Row("operator's F5 -> door ended", keyboardMs, "ms", "<= 100 ms (every run)", within(keyboardMs, 100));
    Row("viewer attached -> first frame", frameMs, "ms", "<= 100 ms (every run)", within(frameMs, 100));
    Row("viewer's F5 -> door ended", viewerKickMs, "ms", "<= 100 ms (every run)", within(viewerKickMs, 100));
    RemoveInstall(dir);
}

// ------------------------------------------------------------- telnet

// The bulletin as it travels on a telnet connection: byte 255 doubled.
std::string TelnetWire(const std::string& bytes) {
    std::string wire;
    for (char ch : bytes) {
        wire += ch;
        if (ch == '\xff') wire += ch;
    }
    return wire;
}

// The door with a socket as its standard input and output, as a telnet
// service or a BBS that passes the connection runs it: the bulletin's time,
// form feed to last byte, with the door speaking telnet or passing bytes.
Transfer RunSocketOutput(const std::string& dir, bool telnet, const std::string& bulletin) {
    Transfer t;
    Launch launch;
    launch.program = options.door;
    launch.args = {"door.cfg"};
    launch.cwd = dir;
    launch.env = {telnet ? "DOOR_COM1=telnet" : "DOOR_COM1=stdio"};
    std::unique_ptr<ByteLog> log;
    Process process;
    int caller = StartOnSocket(launch, true, log, process);
    if (caller < 0) return t;
    size_t first = log->WaitFor("\f", 0, 10000);
    if (first != std::string::npos)
        t = TimeBulletin(*log, first + 1, telnet ? TelnetWire(bulletin) : bulletin, 20000);
    if (t.ok && log->WaitFor(kPromptText, first, 5000) != std::string::npos) {
        t.cpuMs = double(ReadCounters(process.pid).cpuNs) / 1e6;
        // The door rests in its wait once the prompt is out; a key sent
        // sooner is thrown away with what was typed ahead.
        log->WaitQuiet(50, 1000);
        t.ok = write(caller, "x", 1) == 1 && WaitEnd(process, 5000) == 0;
    } else {
        t.ok = false;
    }
    if (!process.reaped) Kill(process);
    log->Stop();
    close(caller);
    if (!t.ok)
        Fail(std::string("the door did not deliver its bulletin on a socket (") +
             (telnet ? "telnet" : "stdio") + ")");
    return t;
}

// The CPU a door uses while its caller has stopped reading in the middle of
// the bulletin: the door is held in its write, and should sleep there as it
// does at a prompt.
void StalledReader(const std::string& dir, bool telnet, std::vector<double>& cpuMs,
                   std::vector<double>& wakes) {
    std::unique_ptr<Door> door;
    int caller = -1;
    std::unique_ptr<ByteLog> log;
    Process process;
    if (telnet) {
        Launch launch;
        launch.program = options.door;
        launch.args = {"door.cfg"};
        launch.cwd = dir;
        launch.env = {"DOOR_COM1=telnet"};
        caller = StartOnSocket(launch, false, log, process);
        if (caller < 0) return;
    } else {
        door = LaunchDoor(options.door, dir, kPtyHeadless, false);
    }
    // The two kinds of line keep their log and process in different places. These references let
    // one measurement serve both.
    ByteLog& reader = telnet ? *log : *door->callerLog;
    Process& watched = telnet ? process : door->process;
    if (reader.WaitFor("\f", 0, 10000) == std::string::npos) {
        Fail("no output from the door before its reader stopped");
    } else {
        reader.Stop();  // the caller stops reading: the line fills, the door waits
        // The half second lets the door fill the line's buffers and reach its wait, so the work of
        // filling them stays out of the window.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        ProcCounters before = ReadCounters(watched.pid);
        int64_t start = NowNs();
        std::this_thread::sleep_for(std::chrono::milliseconds(int64_t(options.waitWindowS * 1000)));
        ProcCounters after = ReadCounters(watched.pid);
        double windowS = double(NowNs() - start) / 1e9;
        // Missing counters mean that the process is gone, so it was not being held in its write
        // and there is nothing to record for this run.
        if (!before.ok || !after.ok) {
            Fail("the door ended while its reader had stopped");
        } else {
            cpuMs.push_back(double(after.cpuNs - before.cpuNs) / 1e6 * (10.0 / windowS));
            wakes.push_back(double(after.switches - before.switches) / windowS);
        }
    }
    // The door is killed and not answered, because it is blocked in the middle of its output and
    // would not reach a prompt. CloseDoor does the same for the pty.
    if (telnet) {
        Kill(process);
        log.reset();
        close(caller);
    } else {
        CloseDoor(*door);
    }
}

void PhaseTelnet() {
    Section("Telnet line: the 60000-byte colour bulletin on a socket, telnet against plain stdio (" +
            std::to_string(options.outputRuns) + " runs)");
    std::string dir = MakeInstall({});
    std::string bulletin = InstallBulletin(dir);
    std::vector<double> telnetMs, stdioMs, ratio, telnetCpu, stdioCpu;
    for (int run = 0; run < options.outputRuns; ++run) {
        Transfer a, b;
        if (run % 2 == 0) {
            a = RunSocketOutput(dir, true, bulletin);
            b = RunSocketOutput(dir, false, bulletin);
        } else {
            b = RunSocketOutput(dir, false, bulletin);
            a = RunSocketOutput(dir, true, bulletin);
        }
        if (!a.ok || !b.ok) continue;
        telnetMs.push_back(a.ms);
        stdioMs.push_back(b.ms);
        // Both sides send over the same kind of socket, so the quotient shows what the escaping
        // and the telnet protocol add. Comparing with a pty would mix in the cost of the line.
        ratio.push_back(a.ms / b.ms);
        telnetCpu.push_back(a.cpuMs);
        stdioCpu.push_back(b.cpuMs);
    }
    Header();
    Row("telnet: door", telnetMs, "ms");
    Row("stdio: door", stdioMs, "ms");
    Summary r = Summarize(ratio);
    Row("telnet / stdio", ratio, "x", "<= 1.10 (median)", r.count && r.median <= 1.1);
    Row("telnet: door CPU, exec to prompt", telnetCpu, "ms");
    Row("stdio: door CPU, exec to prompt", stdioCpu, "ms");

    char title[160];
    std::snprintf(title, sizeof title, "A caller who stops reading mid-bulletin (%d doors each, %g s window)",
                  options.runs, options.waitWindowS);
    Section(title);
    Header();
    std::vector<double> ptyCpu, ptyWakes, telnetStallCpu, telnetWakes;
    // The two lines alternate, so a change in the machine's load during these long windows falls
    // on both.
    for (int run = 0; run < options.runs; ++run) {
        StalledReader(dir, false, ptyCpu, ptyWakes);
        StalledReader(dir, true, telnetStallCpu, telnetWakes);
    }
    auto every = [](const std::vector<double>& v, double limit) {
        return !v.empty() && Summarize(v).max <= limit;
    };
    Row("pty: CPU per 10 s while the reader has stopped", ptyCpu, "ms", "<= 1 ms (every run)",
        every(ptyCpu, 1.0));
    Row("pty: wake-ups", ptyWakes, "/s", "<= 2 /s (every run)", every(ptyWakes, 2.0));
    Row("telnet: CPU per 10 s while the reader has stopped", telnetStallCpu, "ms", "<= 1 ms (every run)",
        every(telnetStallCpu, 1.0));
    Row("telnet: wake-ups", telnetWakes, "/s", "<= 2 /s (every run)", every(telnetWakes, 2.0));
    RemoveInstall(dir);
}

// ------------------------------------------------------------- start-up

void PhaseStartup() {
    Section("Start-up: exec to the caller's first byte (" + std::to_string(options.startupRuns) + " runs)");
    Header();
    std::string dir = MakeInstall({});
    struct Case {
        std::string label;
        const std::string* program;
        Variant variant;
        bool judged;
    };
    const Case cases[] = {
        {std::string(kPtyDrawn.label), &options.door, kPtyDrawn, true},
        {kPtyHeadless.label, &options.door, kPtyHeadless, false},
        {kStdio.label, &options.door, kStdio, false},
        {"floor: minimal C++ program, pty", &options.reference, kPtyDrawn, false},
        {"statically linked door (comparison build), drawn", &options.staticDoor, kPtyDrawn, false},
    };
    std::vector<double> staticDirty, staticHwm;
    std::map<std::string, std::vector<double>> firstByteMs;
    for (const Case& c : cases) {
        std::vector<double> ms;
        for (int run = 0; run < options.startupRuns; ++run) {
            auto door = LaunchDoor(*c.program, dir, c.variant, true);
            if (door->callerLog->WaitSize(1, 5000)) {
                ms.push_back(double(door->callerLog->ArrivalNs(0) - door->process.execNs) / 1e6);
                if (WaitPrompt(*door, 20000)) {
                    if (c.program == &options.staticDoor) {
                        door->callerLog->WaitQuiet(100, 1000);
                        ProcMemory m = ReadMemory(door->process.pid);
                        if (m.ok) {
                            staticDirty.push_back(double(m.privateDirtyKb));
                            staticHwm.push_back(double(m.hwmKb));
                        }
                    }
                    AnswerKey(*door, false);
                }
            } else {
                Fail("no first byte from " + c.label);
            }
            CloseDoor(*door);
        }
        Row(c.label + ": first byte", ms, "ms");
        firstByteMs[c.label] = ms;
    }
    RatioRow("pty, drawn against the floor: first byte", firstByteMs[kPtyDrawn.label],
             firstByteMs["floor: minimal C++ program, pty"], 1.0);
    Row("statically linked door, drawn: private dirty", staticDirty, "KB");
    Row("statically linked door, drawn: peak resident", staticHwm, "KB");
    RemoveInstall(dir);
}

// ------------------------------------------------------------- scale

struct ScaleFigures {
    // Each run adds one value to each list. The CPU and wake-up values are sums over all copies,
    // and the answer times are the median and the maximum within the run.
    std::vector<double> cpuMsPerS, wakesPerS, answerMedianMs, answerMaxMs;
    std::vector<double> readyS;  // start of the run until every copy was at its prompt
};

void ScaleRun(const std::string& program, ScaleFigures& f, double windowS) {
    // Taken before the installation is made, so the time to readiness covers that as well as
    // starting every copy.
    int64_t began = NowNs();
    std::string dir = MakeInstall({});
    std::vector<std::unique_ptr<Door>> doors;
    for (int i = 0; i < options.scaleCopies; ++i)
        doors.push_back(LaunchDoor(program, dir, kPtyHeadless, false));
    bool ready = true;
    // All copies are started before the first is waited for, so they compete for the machine while
    // starting up; the long timeout allows for it. One failure ends the wait and the run goes
    // straight to closing the doors.
    for (auto& door : doors) {
        if (!WaitPrompt(*door, 180000)) {
            Fail("a copy never reached the key prompt");
            ready = false;
            break;
        }
    }
    if (ready) {
        f.readyS.push_back(double(NowNs() - began) / 1e9);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        std::vector<ProcCounters> before, after;
        for (auto& door : doors) before.push_back(ReadCounters(door->process.pid));
        int64_t start = NowNs();
        std::this_thread::sleep_for(std::chrono::milliseconds(int64_t(windowS * 1000)));
        for (auto& door : doors) after.push_back(ReadCounters(door->process.pid));
        // The parameter is overwritten with the length actually measured, and the rates below
        // divide by that.
        windowS = double(NowNs() - start) / 1e9;
        int64_t cpu = 0, switches = 0;
        for (size_t i = 0; i < doors.size(); ++i) {
            // The target applies to all copies together: 200 copies that each use 0.3 ms during 60
            // s add up to 60 ms, which is 1 ms per second and just meets it.
            cpu += after[i].cpuNs - before[i].cpuNs;
            switches += after[i].switches - before[i].switches;
        }
        f.cpuMsPerS.push_back(double(cpu) / 1e6 / windowS);
        f.wakesPerS.push_back(double(switches) / windowS);
        std::vector<double> answers;
        // The copies are answered one at a time while the rest still wait at their prompts, so
        // each answer is measured with the others present.
        for (auto& door : doors) {
            Answer a = AnswerKey(*door, false);
            if (a.ok) answers.push_back(a.answerMs);
        }
        if (!answers.empty()) {
            Summary s = Summarize(answers);
            f.answerMedianMs.push_back(s.median);
            f.answerMaxMs.push_back(s.max);
        }
    }
    for (auto& door : doors) CloseDoor(*door);
    RemoveInstall(dir);
}

void PhaseScale() {
    char title[200];
    std::snprintf(
        title, sizeof title,
        "Scale: %d copies at the key prompt, each on its own pty (%d runs, %g s window; the busy-poll "
        "build one run, %g s)",
        options.scaleCopies, options.scaleRuns, options.scaleWindowS, options.busyScaleWindowS);
    Section(title);
    Header();
    ScaleFigures real, busy;
    for (int run = 0; run < options.scaleRuns; ++run) ScaleRun(options.door, real, options.scaleWindowS);
    // One value per run is judged by its maximum, so a single run above the limit misses the
    // target.
    Row("all copies: CPU", real.cpuMsPerS, "ms/s", "<= 1 ms/s (every run)",
        !real.cpuMsPerS.empty() && Summarize(real.cpuMsPerS).max <= 1);
    Row("all copies: wake-ups", real.wakesPerS, "/s");
    Row("all copies started and at the prompt after", real.readyS, "s");
    Row("key -> prompt erased, median over copies", real.answerMedianMs, "ms");
    Row("key -> prompt erased, slowest copy", real.answerMaxMs, "ms", "<= 5 ms (every copy)",
        !real.answerMaxMs.empty() && Summarize(real.answerMaxMs).max <= 5);
    // Every busy copy keeps a CPU busy: one short run is enough to show it.
    ScaleRun(options.busyDoor, busy, options.busyScaleWindowS);
    Row("busy-poll build: CPU", busy.cpuMsPerS, "ms/s");
    Row("busy-poll build: wake-ups", busy.wakesPerS, "/s");
    Row("busy-poll build: started and at the prompt after", busy.readyS, "s");
    Row("busy-poll build: key -> erased, median", busy.answerMedianMs, "ms");
    Row("busy-poll build: key -> erased, slowest", busy.answerMaxMs, "ms");
}

// ------------------------------------------------------------- idle

// Doors left alone at their key prompt for a long time (ten minutes in a full
// run): how often they wake and how much CPU they take. A door at a prompt
// wakes when its clock makes the time check change something: the minutes
// left on the status row, once a minute.
struct IdleWatch {
    struct Copy {
        std::unique_ptr<Door> door;
        // Also the key under which IdleFinish collects and looks up the figures. The labels given
        // in IdleStart and those listed there must match letter for letter, or a row would show no
        // data.
        const char* label;
        ProcCounters before;
    };
    std::vector<Copy> copies;
    std::string dir;
    int64_t startNs = 0;
};

void IdleStart(IdleWatch& w) {
    // An inactivity limit beyond the watch, so that none of the doors ends in it.
    InstallSettings settings;
    settings.idleMinutes = 30;
    w.dir = MakeInstall(settings);
    // Each pass starts one of every kind, so the kinds are spread evenly over the start of the
    // watch instead of being started in blocks.
    for (int i = 0; i < options.idleCopies; ++i) {
        w.copies.push_back({LaunchDoor(options.door, w.dir, kPtyHeadless, false), "pty, headless", {}});
        w.copies.push_back({LaunchDoor(options.door, w.dir, kPtyDrawn, false), "pty, drawn", {}});
        w.copies.push_back({LaunchDoor(options.reference, w.dir, kPtyHeadless, false), "floor, pty", {}});
        w.copies.push_back({LaunchDoor(options.reference, w.dir, kPtyHeadlessMinutes, false),
                            "floor, pty, minutes kept",
                            {}});
        w.copies.push_back(
            {LaunchDoor(options.reference, w.dir, kPtyDrawn, false), "floor, pty, minutes drawn", {}});
    }
    // Every copy has to be at its prompt and quiet before the first counters are read below.
    // Otherwise the start-up of the later copies would disturb the earlier ones inside the window.
    for (auto& c : w.copies) {
        if (!WaitPrompt(*c.door, 60000)) Fail("a door left alone never reached the key prompt");
        c.door->callerLog->WaitQuiet(200, 2000);
    }
    for (auto& c : w.copies) c.before = ReadCounters(c.door->process.pid);
    w.startNs = NowNs();
}

void IdleFinish(IdleWatch& w) {
    int64_t left = w.startNs + int64_t(options.idleWindowS * 1e9) - NowNs();
    if (left > 0) std::this_thread::sleep_for(std::chrono::nanoseconds(left));
    double windowS = double(NowNs() - w.startNs) / 1e9;
    char title[200];
    std::snprintf(
        title, sizeof title,
        "Left alone at the key prompt: %d copies per line for %.0f s, watched while the parts above ran",
        options.idleCopies, windowS);
    Section(title);
    Note("a wake-up is a context switch (voluntary or not); the minutes left change once a minute,");
    Note("so the target for wake-ups is one a minute plus one per status change: 2 a minute");
    Note("floor, pty: the minimal program asleep in poll() with no time-out (it never wakes);");
    Note("floor, pty, minutes kept: the same program waking once a minute and writing nothing;");
    Note("floor, pty, minutes drawn: waking once a minute to write the minutes left to its terminal");
    Note("in one write, the least a door with a drawn status row does; the ratio rows show each door");
    Note("against the floor that does what it must (what this machine charges for a wake-up is in both)");
    Header();
    std::map<std::string, std::vector<double>> cpuMs, wakesPerMin;
    for (auto& c : w.copies) {
        ProcCounters after = ReadCounters(c.door->process.pid);
        if (!c.before.ok || !after.ok) {
            Fail("no scheduler statistics for a door left alone");
            continue;
        }
        cpuMs[c.label].push_back(double(after.cpuNs - c.before.cpuNs) / 1e6);
        wakesPerMin[c.label].push_back(double(after.switches - c.before.switches) / windowS * 60);
    }
    for (const char* label : {"pty, headless", "pty, drawn", "floor, pty", "floor, pty, minutes kept",
                              "floor, pty, minutes drawn"}) {
        bool judged = std::string(label).rfind("floor", 0) != 0;
        // The CPU target is for ten minutes; a shorter watch is scaled to it.
        std::vector<double> per10 = cpuMs[label];
        for (double& v : per10) v *= 600 / windowS;
        // Its goal is a ratio to the floor that wakes as often (below).
        Row(std::string(label) + ": CPU per 10 minutes", per10, "ms");
        Row(std::string(label) + ": wake-ups", wakesPerMin[label], "/min",
            judged ? "<= 2 /min (every copy)" : "",
            !wakesPerMin[label].empty() && Summarize(wakesPerMin[label]).max <= 2.0);
    }
    RatioRow("pty, headless against the floor with minutes kept: CPU", cpuMs["pty, headless"],
             cpuMs["floor, pty, minutes kept"], 1.2);
    RatioRow("pty, drawn against the floor with minutes drawn: CPU", cpuMs["pty, drawn"],
             cpuMs["floor, pty, minutes drawn"], 1.2);
    for (auto& c : w.copies) CloseDoor(*c.door);
    RemoveInstall(w.dir);
}

// ------------------------------------------------------------- limits

// The minutes shown on the operator's status row (row 25, columns 74-79),
// replayed through a terminal emulator chunk by chunk: the moment it first
// shows `wanted`.
int64_t StatusMinutesShownAt(ByteLog& log, const std::string& wanted) {
    // The emulator has the size of the operator's pty, so cursor positions and line wraps in the
    // log come out as they did on that screen. It decodes UTF-8 as a terminal in that mode would.
    VTerm* vt = vterm_new(25, 80);
    vterm_set_utf8(vt, 1);
    VTermScreen* screen = vterm_obtain_screen(vt);
    vterm_screen_reset(screen, 1);
    std::string bytes = log.Bytes(0, log.Size());
    size_t from = 0;
    int64_t shownAt = -1;
    // Each chunk carries the offset where it ends and the time it arrived. The row is inspected
    // after each one, so the result is the arrival of the read that completed the wanted text. A
    // value drawn and overwritten within the same chunk is not seen.
    for (auto& [end, at] : log.Chunks()) {
        vterm_input_write(vt, bytes.data() + from, end - from);
        from = end;
        std::string minutes;
        // The emulator counts rows and columns from zero, so row 24 and columns 73 to 78 are the
        // screen positions given above. Empty cells and characters outside printable ASCII are
        // read as spaces.
        for (int col = 73; col < 79; ++col) {
            VTermScreenCell cell;
            VTermPos pos{24, col};
            vterm_screen_get_cell(screen, pos, &cell);
            uint32_t ch = cell.chars[0];
            minutes += ch >= 32 && ch < 127 ? char(ch) : ' ';
        }
        size_t first = minutes.find_first_not_of(' ');
        size_t last = minutes.find_last_not_of(' ');
        // The text is trimmed and then compared as a whole, so looking for 1 does not stop at 10
        // or 21. If no chunk ever shows it, -1 is returned.
        if (first != std::string::npos && minutes.substr(first, last - first + 1) == wanted) {
            shownAt = at;
            break;
        }
    }
    vterm_free(vt);
    return shownAt;
}

// The door reads the time of day rounded to the second, so a limit of L
// seconds falls due when the rounded clock reaches the start second + L,
// half a second before that second on the wall clock. The door reads its
// start second within milliseconds of exec, and doors are started clear of a
// half-second, so the exec moment gives that second. Returns how late the
// door was (negative: early).
double LateMs(const Door& door, int64_t arrivalNs, int seconds) {
    int64_t execReal = door.process.execRealNs;
    // Adding half a second before the division rounds to the nearest second. An exec at 100.7 s
    // gives start second 101, and a limit of 60 s is then due at 160.5 s; an exec at 100.3 s gives
    // 100 and 159.5 s.
    int64_t startSecond = (execReal + 500000000) / 1000000000;
    int64_t dueReal = (startSecond + seconds) * 1000000000 - 500000000;
    // Arrivals are on the monotonic clock and the due time is on the wall clock. The door's exec
    // was recorded on both, and their difference converts one into the other, provided the wall
    // clock is not set during the run.
    int64_t dueMono = dueReal - (execReal - door.process.execNs);
    return double(arrivalNs - dueMono) / 1e6;
}

// Starts a door only when the wall clock is clear of a half-second, so that
// its start second is the one the benchmark computes.
void AwayFromHalfSecond() {
    for (;;) {
        // A start is allowed when the fraction is below 0.4 or above 0.6 of a second. That leaves
        // about 100 ms before the rounding point at 0.5, enough for the door to read its clock on
        // the same side; the wait is around 200 ms at the longest.
        int64_t frac = RealNowNs() % 1000000000;
        if (frac < 400000000 || frac > 600000000) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void PhaseLimits() {
    int n = options.runs;
    Section("Limits at the key prompt: the minutes count down and the limits end the session on time (" +
            std::to_string(n) + " doors each)");
    Note("lateness is measured from the second the limit falls due on the door's clock");
    Header();
    InstallSettings timed;
    // Each installation lets one limit decide the session, so a door ended by the other one would
    // not confuse the figures. Nobody types during this phase, so the timed doors have to be free
    // of the inactivity limit.
    timed.idleMinutes = 0;
    timed.timeMinutes = 3;  // 2 minutes shown; 1 after a minute; time up after two
    InstallSettings idle;
    idle.idleMinutes = 1;
    std::string timedDir = MakeInstall(timed);
    std::string idleDir = MakeInstall(idle);
    std::vector<std::unique_ptr<Door>> timedDoors, idleDoors;
    // The moment is checked before each launch, because starting the previous door may have moved
    // the clock into the forbidden part of the second. The timed doors are drawn since their
    // countdown is read from the status row.
    for (int i = 0; i < n; ++i) {
        AwayFromHalfSecond();
        timedDoors.push_back(LaunchDoor(options.door, timedDir, kPtyDrawn, false));
        AwayFromHalfSecond();
        idleDoors.push_back(LaunchDoor(options.door, idleDir, kPtyHeadless, false));
    }
    std::vector<double> countdownLate, timeUpLate, idleLate;
    const std::string timeUp = "You're outta time for today!";
    const std::string asleep = "Apparently you've fallen asleep!";
    // The inactivity doors are due after one minute and the timed ones after two, and they all run
    // at once, so waiting in this order costs about two minutes in total. The allowances of 75 and
    // 140 s leave a margin beyond those times.
    for (auto& door : idleDoors) {
        size_t at = door->callerLog->WaitFor(asleep, 0, 75000);
        if (at == std::string::npos) {
            Fail("the inactivity limit did not end a session");
            continue;
        }
        idleLate.push_back(LateMs(*door, door->callerLog->ArrivalNs(at), 60));
        EndDoor(*door);
        if (door->exitCode != 0) Fail("an inactivity end did not exit with code 0");
    }
    for (auto& door : timedDoors) {
        size_t at = door->callerLog->WaitFor(timeUp, 0, 140000);
        if (at == std::string::npos) {
            Fail("the time limit did not end a session");
            continue;
        }
        // Two separate moments are checked on one door: the message after 120 s at the caller, and
        // the status row's change to 1 after 60 s, which is found afterwards by replaying the
        // operator's log.
        timeUpLate.push_back(LateMs(*door, door->callerLog->ArrivalNs(at), 120));
        int64_t shown = StatusMinutesShownAt(*door->opLog, "1");
        if (shown < 0)
            Fail("the status row never showed the minutes counting down");
        else
            countdownLate.push_back(LateMs(*door, shown, 60));
        EndDoor(*door);
        if (door->exitCode != 0) Fail("a time-up end did not exit with code 0");
    }
    // Early is as wrong as late, so the minimum must not be negative. The upper bound of one
    // second is the resolution of the door's clock.
    auto onTime = [](const std::vector<double>& v) {
        if (v.empty()) return false;
        Summary s = Summarize(v);
        return s.min >= 0 && s.max < 1000;
    };
    Row("minutes left 2 -> 1 on the status row, late by", countdownLate, "ms", "0 <= late < 1000 ms",
        onTime(countdownLate));
    Row("time limit: message to the caller, late by", timeUpLate, "ms", "0 <= late < 1000 ms",
        onTime(timeUpLate));
    Row("inactivity limit: message to the caller, late by", idleLate, "ms", "0 <= late < 1000 ms",
        onTime(idleLate));
    for (auto& door : timedDoors) CloseDoor(*door);
    for (auto& door : idleDoors) CloseDoor(*door);
    // The logs are read after all the doors have been closed, so no record is still to come. One
    // matching record is enough here, whereas WaitBatch counts them.
    std::string timedLog = InstallErrorLog(timedDir);
    std::string idleLog = InstallErrorLog(idleDir);
    if (timedLog.find("time expired") == std::string::npos) Fail("no \"time expired\" record in error.log");
    if (idleLog.find("keyboard input timeout exceeded") == std::string::npos)
        Fail("no inactivity record in error.log");
    RemoveInstall(timedDir);
    RemoveInstall(idleDir);
}

// A program linked moments ago has dirty pages in the page cache until they
// are written back, and the kernel counts those as the mapping's private
// dirty memory; write them back first, so memory figures show the process.
void SettleBinaries() {
    for (const std::string* path :
         {&options.door, &options.busyDoor, &options.staticDoor, &options.reference, &options.writer}) {
        // Opening for reading suffices for fsync, and the programs are not changed by it. One that
        // cannot be opened is skipped here; if a phase needs it, the failure shows up there.
        int fd = open(path->c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        fsync(fd);
        close(fd);
    }
}

// Does not return. The parser depends on this, for instance when a path given to --door does not
// resolve. Status 2 sets a wrong command line apart from the 1 that main returns for failed steps.
void Usage() {
    std::fprintf(
        stderr,
        "usage: door_bench [--smoke] [--runs N] [--only "
        "output,charset,wait,startup,scale,limits,console,stalled,telnet,idle] [--door PATH] [--samples]\n"
        "       [--idle-seconds N]\n"
        "       door_bench --make-install\n");
    std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
    // An option that needs a value and stands last fails its i + 1 < argc test, falls through to
    // the final branch and ends in Usage.
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--smoke") {
            options.smoke = true;
        } else if (arg == "--samples") {
            options.samples = true;
        } else if (arg == "--runs" && i + 1 < argc) {
            // Text that is not a number reads as 0 and is raised to 1, so each phase has at least
            // one run.
            options.runs = std::max(1, std::atoi(argv[++i]));
            options.startupRuns = std::max(options.startupRuns, options.runs);
            options.outputRuns = std::max(options.outputRuns, options.runs);
            options.latencyRuns = std::max(options.latencyRuns, options.runs);
        } else if (arg == "--door" && i + 1 < argc) {
            // For trying a differently built door against the same yardsticks.
            char* full = realpath(argv[++i], nullptr);
            if (!full) Usage();
            // The path was made absolute first, because the doors are started in their
            // installation directory, where a relative path would point elsewhere.
            options.door = full;
            std::free(full);
        } else if (arg == "--idle-seconds" && i + 1 < argc) {
            // A shorter watch of the doors left alone (the figures are scaled to ten minutes).
            options.idleWindowS = std::max(1.0, std::atof(argv[++i]));
        } else if (arg == "--make-install") {
            // For profiling by hand: an installation to start the door in.
            std::printf("%s\n", MakeInstall({}).c_str());
            return 0;
        } else if (arg == "--only" && i + 1 < argc) {
            std::stringstream list(argv[++i]);
            for (std::string phase; std::getline(list, phase, ',');) options.only.insert(phase);
        } else {
            Usage();
        }
    }
    // Applied after all arguments have been read, so these small values override --runs and
    // --idle-seconds wherever they stand on the command line.
    if (options.smoke) {
        options.runs = 1;
        options.startupRuns = 1;
        options.outputRuns = 1;
        options.latencyRuns = 1;
        options.waitWindowS = 0.5;
        options.idleWindowS = 2;
        options.idleCopies = 1;
        options.scaleCopies = 8;
        options.scaleRuns = 1;
        options.scaleWindowS = 0.5;
        options.busyScaleWindowS = 0.5;
    }
    // Each line is written out as it is finished, even into a pipe or a file. Progress is then
    // visible during a long run, and failures on stderr appear near the figures they belong to.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    double load[3] = {0, 0, 0};
    getloadavg(load, 3);
    std::printf("door_bench: %s, %ld CPUs, load average %.2f at the start%s\n", options.door.c_str(),
                sysconf(_SC_NPROCESSORS_ONLN), load[0],
                options.smoke ? ", smoke run (figures not meaningful)" : "");
    // This has to come before any door is started, the idle ones included, since they too map
    // these programs.
    SettleBinaries();
    // The long watch of doors left alone at their prompt runs beside the
    // other parts: the doors are started now and read when those are done.
    IdleWatch idle;
    // The idle doors are therefore present during all the phases below, on the door's side and the
    // yardstick's side alike.
    if (options.Wants("idle")) IdleStart(idle);
    // Start-up first: it is the figure most easily disturbed by what the
    // other phases leave behind (closing ptys, reaped processes).
    if (options.Wants("startup")) PhaseStartup();
    if (options.Wants("output")) PhaseOutput();
    if (options.Wants("charset")) PhaseCharset();
    if (options.Wants("wait")) PhaseWait();
    if (options.Wants("scale")) PhaseScale();
    if (options.Wants("telnet")) PhaseTelnet();
    if (options.Wants("console")) PhaseConsole();
    if (options.Wants("stalled")) PhaseStalled();
    if (options.Wants("limits") && options.smoke)
        std::printf("\n== Limits: not run in a smoke run (they take two minutes of the clock)\n");
    else if (options.Wants("limits"))
        PhaseLimits();
    // Closes the watch begun before the phases, sleeping first if they took less time than the
    // window asks for.
    if (options.Wants("idle")) IdleFinish(idle);
    if (failures) {
        std::fprintf(stderr, "door_bench: %d step(s) did not run as expected\n", failures);
        return 1;
    }
    return 0;
}
