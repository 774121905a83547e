// The wait's sleep for the busy-poll build of the bulletin door, which the
// benchmarks run beside the real one to show what resting between polls buys:
// linked in place of platform/posix/program/sleep.cpp, it looks at every source and
// returns at once, so every prompt polls the keyboard and the caller's line
// without pause.
#include <poll.h>

#include "platform/posix/program/program.h"

int ProgramSleep(pollfd* fds, int count, int32_t) { return poll(fds, static_cast<nfds_t>(count), 0); }
