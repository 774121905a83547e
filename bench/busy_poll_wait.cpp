// The platform's wait for the busy-poll build of the bulletin door, which the
// benchmarks run beside the real one to show what resting between polls buys:
// the screen is kept up to date as before, but the wait returns at once, so
// every prompt polls the keyboard and the caller's line without pause.
#include "platform/platform.h"
#include "platform/posix/render.h"

void PlatformWait(int32_t /*maxMs*/) { RenderRefresh(); }
