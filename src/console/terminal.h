// The terminal renderer: the only code that knows a host terminal exists.
//
// Line mode (before the first full screen): console output is plain lines on
// standard output, CP437 converted to UTF-8.  Screen mode (from the link
// screen or the configuration editor on): the screen model is mirrored to the
// terminal through ncursesw.  Without a terminal (standard input and output
// not a tty) screen mode draws nothing and reads no keys.
#pragma once

#include <string_view>

// Switches to screen mode (no effect when already in it).
void begin_screen_mode();
// Restores the terminal and prints, as plain lines, what was queued with
// print_after_screen_mode.  Safe to call more than once and on every way
// out of the program.
void end_screen_mode();
bool in_screen_mode();
// Queues a CP437 line that the operator must still read after the terminal
// is given back (the closing line, a fatal report).
void print_after_screen_mode(std::string_view line);
// Brings the terminal up to date with the model now.
void flush_screen();

// For fatal signal handlers: puts the terminal back (saved termios, normal
// screen, cursor shown) with async-signal-safe calls only.
void end_screen_mode_from_signal();
