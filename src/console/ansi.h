// The ANSI interpreter of the message window.
#pragma once

#include <cstdint>

#include "platform/text.h"

// Feeds one character: escape sequences act on the console, other
// characters go to the console's text output.  The state carries over from
// one call and one line to the next.
void ansi_write(std::uint8_t c);
// Removes the first parameter from params and returns its value.
std::int16_t next_parameter(Text& params);
