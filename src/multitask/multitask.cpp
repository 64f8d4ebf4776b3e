#include "multitask/multitask.h"

#include "console/console.h"
#include "platform/clock.h"

std::uint8_t multitasker_kind = 0;

// The DOS environments are recognised through their interrupts; a Linux host
// has none of them and schedules Wirebar like any other process, so no
// environment is found.
void detect_multitasker() { multitasker_kind = 0; }

// Sleeps until a key arrives or the current tick ends.  The console's wait
// gives the processor to the host meanwhile, so an idle link costs nothing,
// and a key still reaches the link loop at once.
void release_time_slice() { wait_for_key(milliseconds_to_next_tick()); }
