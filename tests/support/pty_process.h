// Starting real programs the way a BBS starts a door, for end-to-end tests.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

struct PtyPair {
    int master = -1;
    int slave = -1;
    std::string slaveName;
};

// A pty pair with the slave side raw (no echo, no line editing, no
// translation), as a caller's line looks to the door. master is non-blocking.
PtyPair OpenRawPty(int rows = 25, int cols = 80);
void ClosePty(PtyPair& pty);

struct SpawnOptions {
    std::vector<std::string> argv;  // argv[0] is the program path
    std::vector<std::string> env;   // added to (or replacing in) the environment; a bare NAME removes it
    std::string cwd;
    int stdinFd = -1;         // -1: /dev/null
    int stdoutFd = -1;        // -1: /dev/null
    int stderrFd = -1;        // -1: a pipe the caller can read with ChildStderr
    int controllingTty = -1;  // when >= 0: new session with this fd as controlling tty
    // A descriptor the program inherits as the host's connection: inheritFd
    // of the test becomes descriptor inheritAs of the program (-1: none).
    int inheritFd = -1;
    int inheritAs = -1;
};

struct Child {
    pid_t pid = -1;
    int stderrPipe = -1;
};

Child Spawn(const SpawnOptions& options);
// Waits for the child to end; returns its exit code, 128 + signal when it was
// killed by one, or -1 on time-out (the child is then killed).
int WaitChild(Child& child, int timeoutMs);
std::string ChildStderr(Child& child);  // everything written so far (non-blocking)
// CPU time (user and system) a running process has used so far, from
// /proc/PID/stat: in clock ticks, and in milliseconds; -1 when it cannot be read.
long ProcessCpuTicks(pid_t pid);
int64_t ProcessCpuMs(pid_t pid);

// Reads from fd (non-blocking or not) until needle has been seen or the time
// runs out; appends to buffer and returns whether needle is in it.
bool ReadUntil(int fd, std::string& buffer, const std::string& needle, int timeoutMs);
// Reads whatever arrives within timeoutMs of quiet.
std::string ReadQuiet(int fd, int quietMs, int maxMs);

// Paths made known to the tests by the build.
// What a shell command prints on standard output ("" when it cannot run).
std::string Shell(const std::string& command);

std::string BulletinBinary();  // build/bulletin
std::string ExamplesDir();     // examples/ of the source tree
std::string MakeTempDir();     // a new empty directory under /tmp
// A probe program built from tests/**/NAME_probe.cpp.
std::string ProbeBinary(const std::string& name);
// The top of the build tree the tests were built in.
std::string BuildDir();
// A copy of program in dir, for running as another user, who may not reach
// the build tree (a clone in a home of mode 0700); the copy's path.
std::string CopyForAnotherUser(const std::string& program, const std::string& dir);
// The program itself when every user can reach it, else (a build tree in a
// home of mode 0700) a copy in a folder of /tmp that all may enter, made
// once; tests run the door and doorconsole as other users too.
std::string ForAnyUser(const std::string& program);
