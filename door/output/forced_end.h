// The two ends the clock forces: the caller is told why, the end is logged,
// and the line is let go. They print through the door's output, which may
// itself have to force one (the time running out while a write waits for a
// caller who stopped reading). Neither returns.
#pragma once

[[noreturn]] void TimeExpired();
[[noreturn]] void IdleExpired();
