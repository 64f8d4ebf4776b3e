// The link loop: the body of a running link.
//
// One pass of the loop drains the line (every byte to handle_incoming_char),
// then, with the line quiet, fetches the teleconference's new messages, then
// spends an idle wait of Checking Delay seconds reading at most one key per
// pass.  The wait is measured in BIOS ticks (18.2 a second) from a reference
// taken at the start and after every idle wait.
#pragma once

#include <cstdint>

// Announces the link, relays traffic both ways until ESC (or SIGINT, SIGTERM,
// SIGHUP) and says goodbye to both sides.
void run_link();

// True when an idle wait that began at tick reference is over at tick now:
// more than checking_delay seconds have passed, in whole numbers
// 10 x elapsed > 182 x checking_delay, the difference taken as a signed
// 32-bit number.
bool idle_wait_has_ended(std::int32_t reference, std::int32_t now, std::uint8_t checking_delay);

// The tick counter the loop reads (tick_count unless a test replaces it).
extern std::int32_t (*link_tick_source)();
