// The self-pipe: a signal handled while the door sleeps (a hang-up, a resize,
// a continue after a stop) writes a byte, and the wait wakes. The door's own
// wait for input ends on it; the other waits go on, their sources seeing what
// the signal did.
#include "platform/posix/program/wake.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/program/wait.h"

namespace {

int WakeRead = -1;
volatile sig_atomic_t WakeWrite = -1;

void WakeBegin(WaitWake) { ProgramOpenWakePipe(); }

int WakeFill(pollfd* slots, int room, int32_t&, WaitWake) {
    if (WakeRead < 0 || room < 1) return 0;
    slots[0] = {WakeRead, POLLIN, 0};
    return 1;
}

WaitAfter WakeTake(const pollfd* slots, int count, int, WaitWake wake) {
    if (count < 1 || !(slots[0].revents & POLLIN)) return WaitAfter::GoesOn;
    char drain[64];
    while (read(WakeRead, drain, sizeof drain) > 0) {
    }
    return wake == WaitWake::Input ? WaitAfter::Ends : WaitAfter::GoesOn;
}

}  // namespace

void ProgramOpenWakePipe() {
    WaitJoin({1, WakeBegin, WakeFill, WakeTake});
    if (WakeRead >= 0) return;
    int fds[2];
    if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) return;  // waits then only time out
    WakeRead = fds[0];
    WakeWrite = fds[1];
}

void ProgramWake() {
    int saved = errno;
    if (WakeWrite >= 0) {
        char byte = 1;
        (void)!write(WakeWrite, &byte, 1);
    }
    errno = saved;
}
