// The multitasking environment and giving time away while the link idles.
//
// On a host without the DOS interrupts no environment is found (kind 0).
// release_time_slice then gives up the processor until keyboard input
// arrives or one tick (1/18.2 s) has passed, whichever comes first, so an
// idle link uses no measurable processor time.
#pragma once

#include <cstdint>

// 0 to 10; 0 = none found.  Written once by detect_multitasker.
extern std::uint8_t multitasker_kind;

// Sets multitasker_kind.  Called once at start-up.
void detect_multitasker();
// Gives the rest of the time slice away; returns promptly (at most a tick).
void release_time_slice();
