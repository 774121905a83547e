// The one sleep of the platform's wait, in a file of its own so that a build
// can link another in its place (the benchmarks' busy-polling door).
#include <poll.h>

#include "platform/posix/program.h"

int ProgramSleep(pollfd* fds, int count, int32_t maxMs) {
    return poll(fds, static_cast<nfds_t>(count), maxMs);
}
