// The caller on standard input and output, as Linux BBS software starts
// native doors; with telnet, a caller who is a telnet connection there, whose
// protocol the telnet codec speaks so that only keys come in.
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/platform.h"
#include "platform/posix/line/line.h"

LineProblem LineStdioProblem(std::string& why) {
    // The door's own descriptors take the lowest free numbers: with standard
    // input or output closed at the start, they would be the door's.
    struct stat in, out;
    if (!LineWasInherited(STDIN_FILENO) || !LineWasInherited(STDOUT_FILENO) ||
        fstat(STDIN_FILENO, &in) != 0 || fstat(STDOUT_FILENO, &out) != 0) {
        why = "standard input or output is not open";
        return LineProblem::NotOpen;
    }
    // One pipe for both would hand the door its own output as the caller's keys.
    if (S_ISFIFO(in.st_mode) && LineSameFile(STDIN_FILENO, STDOUT_FILENO)) {
        why = "they are one pipe, which carries bytes one way only";
        return LineProblem::NotALine;
    }
    return LineProblem::None;
}

void LineOpenStdio(bool telnet) {
    CallerLine.kind = LineKind::Stdio;
    CallerLine.inFd = STDIN_FILENO;
    CallerLine.device =
        telnet ? "the telnet connection on standard input and output" : "standard input and output";
    std::string why;
    if (LineStdioProblem(why) != LineProblem::None)
        PlatformErrorStop("cannot open " + CallerLine.device + " as the caller's line: " + why);
    struct stat st;
    CallerLine.inIsSocket = fstat(STDIN_FILENO, &st) == 0 && S_ISSOCK(st.st_mode);
    // Standard output is shared with the host system, so its flags are not
    // ours to change (see LineTakeHostOutput).
    LineTakeHostOutput(STDOUT_FILENO);
    // The caller's line is often also our terminal: the operator's screen must
    // never be drawn there.
    LineScreenGivesUpTerminal();
    LineTakeHostTerminal(STDIN_FILENO);
    if (telnet) LineStartTelnet();
}
