// The BIOS tick counter and plain waits.
//
// The tick counter is the monotonic clock read as 18.2 ticks a second,
// counted from the first call (it never wraps at midnight).
#pragma once

#include <cstdint>

// The monotonic clock, in nanoseconds and in milliseconds.
std::int64_t monotonic_nanoseconds();
std::int64_t monotonic_milliseconds();
// Ticks since the first call, as a signed 32-bit count.
std::int32_t tick_count();
// Milliseconds until the next tick begins (1 to 55).
int milliseconds_to_next_tick();
// Milliseconds until tick begins, rounded up so that waking after them lands
// inside it; 0 when it has begun.
int milliseconds_until_tick(std::int32_t tick);
// Sleeps ms milliseconds (0 returns at once).
void sleep_milliseconds(unsigned ms);

// The pause before the next log-on after refusals (1 or more) in a row by
// the remote (a wrong password, a ban): a minute, doubling with each to half
// an hour.  Asked again at the redial pace, a remote locks the account or
// bans the address.
int refusal_pause_s(int refusals);
