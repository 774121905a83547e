// The ends of a door run; none of them returns.
#pragma once

[[noreturn]] void DoorEnd(int exitCode);
[[noreturn]] void TimeExpired();
[[noreturn]] void IdleExpired();
