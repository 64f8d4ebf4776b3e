// The link loop: the body of a running link.
//
// One pass of the loop drains the line (every byte to handle_incoming_char,
// up to a share per pass, so that a flood from the line cannot starve the
// other direction), then fetches the teleconference's new messages as far
// as the paced output has room (link/outgoing.h), then spends an idle wait
// of Checking Delay seconds serving the keys.  The wait is measured in BIOS
// ticks (18.2 a second) from a reference taken at the start and after every
// idle wait; it ends early when something happens (a key, bytes on the
// line, a change flag written, a stop signal, room in the paced output for
// records left behind), and with Give Time Slices on it sleeps meanwhile in
// one poll, so an idle link wakes once per Checking Delay.  The characters
// of the paced output go out as they fall due, in the wait and between the
// steps of a pass: nothing the link does waits behind the Sending Delay.
// ESC as the last key read in a wait ends the link at the wait's end.
#pragma once

#include <cstdint>

#include "platform/clock.h"

// Announces the link, relays traffic both ways until ESC (or SIGINT, SIGTERM,
// SIGHUP) and says goodbye to both sides.
// When the line comes back after a drop the remote is greeted again with the
// Activated line and the callers are told (as they are told of the drop).
// A line that gives up (tries=) ends the link in order.
// The idle waits count the ticks tick_source gives (a test passes its own
// clock).
void run_link(std::int32_t (*tick_source)() = tick_count);
// Whether the last run_link ended because its line gave up.
bool link_line_given_up();

// True when an idle wait that began at tick reference is over at tick now:
// more than checking_delay seconds have passed, in whole numbers
// 10 x elapsed > 182 x checking_delay, the difference taken as a signed
// 32-bit number.
bool idle_wait_has_ended(std::int32_t reference, std::int32_t now, std::uint8_t checking_delay);
// The ticks after its reference at which such a wait is over: the first n
// with 10 x n > 182 x checking_delay.
std::int32_t idle_wait_ticks(std::uint8_t checking_delay);
