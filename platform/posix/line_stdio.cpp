// The caller on standard input and output, as Linux BBS software starts
// native doors; with telnet, a caller who is a telnet connection there, whose
// protocol the telnet codec speaks so that only keys come in.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/platform.h"
#include "platform/posix/line.h"
#include "platform/posix/render.h"

namespace {

// Standard output is shared with the host system, so its flags are not
// ours to change: a socket is written with MSG_DONTWAIT, and a pipe or
// terminal through a descriptor of our own opened non-blocking.
void LineOpenStdioOutput() {
    CallerLine.outFd = STDOUT_FILENO;
    struct stat st;
    if (fstat(STDOUT_FILENO, &st) != 0) return;
    if (S_ISSOCK(st.st_mode)) {
        CallerLine.outIsSocket = true;
    } else if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)) {
        int fd = open("/proc/self/fd/1", O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd >= 0) {
            CallerLine.outFd = fd;
            CallerLine.ownOutFd = true;
        } else if (errno == ENXIO) {
            LineMarkHungUp();  // a pipe nobody reads any more
        }
    }
}

}  // namespace

void LineOpenStdio(bool telnet) {
    CallerLine.kind = LineKind::Stdio;
    CallerLine.inFd = STDIN_FILENO;
    CallerLine.device =
        telnet ? "the telnet connection on standard input and output" : "standard input and output";
    struct stat st;
    CallerLine.inIsSocket = fstat(STDIN_FILENO, &st) == 0 && S_ISSOCK(st.st_mode);
    LineOpenStdioOutput();
    // The caller's line is often also our terminal: the operator's screen must
    // never be drawn there.
    RenderSuppress();
    LineTakeHostTerminal(STDIN_FILENO);
    if (telnet) LineStartTelnet();
}
