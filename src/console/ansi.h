// The ANSI interpreter of the message window.
//
// Lines shown in the message window may carry escape sequences of the form
// ESC [ parameters final-letter.  The interpreter recognises cursor
// movement (A B C D H f s u), clearing (J K) and colours (m), acts on them
// through the console's operations only, swallows every other sequence, and
// hands all other characters to the console's text output.  It never writes
// anything to the host: a sequence from the line changes the screen model,
// nothing else.
//
// Parameter values above 32767 are taken as 32767 (every command clamps
// them to the screen anyway).
#pragma once

#include <cstdint>

#include "platform/text.h"

// Feeds one character: escape sequences act on the console, other
// characters go to the console's text output.  The state carries over from
// one call and one line to the next.
void ansi_write(std::uint8_t c);
// Removes the first parameter from params and returns its value.
std::int16_t next_parameter(Text& params);

// The recogniser of the interpreter on its own, for code that must know
// what a line shows without showing it (the service log of show-and-send).
enum class ansi_state : std::uint8_t { normal, escape, parameters };
enum class ansi_action : std::uint8_t {
    none,       // swallowed: part of a sequence, or a dropped character
    show,       // an ordinary character for the console's text output
    tab,        // TAB
    form_feed,  // FF: clear the window
    command,    // the final letter of a sequence; its parameters are in params
};
struct ansi_recogniser {
    ansi_state state = ansi_state::normal;
    Text params;  // digits and semicolons since ESC [, at most 255
};
// Moves the recogniser by one character and says what the character does.
// After a command the caller reads params; the next step empties them.
ansi_action ansi_step(ansi_recogniser& r, std::uint8_t c);
// Puts the interpreter back in its initial state (tests; a new screen).
void reset_ansi();
