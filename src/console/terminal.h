// The terminal renderer: the only code that knows a host terminal exists.
//
// Line mode (before the first full screen): console output is plain lines on
// standard output, CP437 converted to UTF-8.  Screen mode (from the link
// screen or the configuration editor on): the screen model is mirrored to the
// terminal through ncursesw.  Without a terminal (standard input and output
// not both ttys) screen mode draws nothing and reads no keys.
//
// The terminal is brought up to date before every wait (key read, delay,
// idle pass) and, while output floods in, at most every few milliseconds;
// never per character.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// Switches to screen mode (no effect when already in it).
void begin_screen_mode();
// Restores the terminal and prints, as plain lines, what was queued with
// print_after_screen_mode.  Safe to call more than once and on every way
// out of the program (begin_screen_mode registers it with atexit too).
// Never raises: the queued lines are printed without the output check.
// Afterwards the console is in line mode again.
void end_screen_mode();
// True from begin_screen_mode to end_screen_mode (also while suspended).
bool in_screen_mode();
// Queues a CP437 line that the operator must still read after the terminal
// is given back (the closing line, a fatal report).  Only in screen mode: in
// line mode console output already went to standard output, so nothing is
// queued.  The usual call is write_line(s) followed by
// print_after_screen_mode(s).
void print_after_screen_mode(std::string_view line);
// Brings the terminal up to date with the model now.
void flush_screen();

// For fatal signal handlers: puts the terminal back (saved termios, normal
// screen, cursor shown) with async-signal-safe calls only.
void end_screen_mode_from_signal();

// The operator's shell key: hands the terminal to a child program (normal
// screen, the terminal modes of before screen mode) and takes it back,
// redrawing the whole screen from the model.  While suspended, console
// output goes to standard output as plain lines, so a caller may print
// "Type EXIT to return ..." after suspend_screen_mode().  No effect outside
// screen mode.
void suspend_screen_mode();
void resume_screen_mode();

// True when screen mode is on and a terminal shows it (not suspended).
bool terminal_shows_screen();
// The descriptor keys arrive on, for a wait that sleeps until one does; -1
// when keys are not read from a terminal.  Once it is readable, the keys
// are read with key_pressed until it answers false, so that none waits
// inside curses where the descriptor no longer shows it.
int terminal_key_descriptor();
// Before screen mode the terminal is still in line mode, where a key reaches
// the program only with Enter.  For a wait that comes before the screen
// (the first dial): reads what was typed since the last call, without line
// editing or echo, and gives the terminal back as it was.  True when ESC
// was among it.  False at once without a terminal or in screen mode.
bool escape_typed_before_screen();

// For the console itself ----------------------------------------------------

// True when console text output goes to standard output as plain lines:
// outside screen mode and while suspended on a terminal.
bool console_prints_lines();
// Flushes when the last flush is more than a few milliseconds old.
void flush_screen_if_due();
// Sounds the bell at the next flush (screen mode on a terminal only).
void ring_bell();
// Waits up to timeout_ms (-1: no limit) for a key on the terminal and returns
// its PC codes: one character code, or 0 and a scan code; empty when the
// time ran out or the key has no PC form.  The screen is flushed first.
// Returns nothing, at once, when there is no terminal to read keys from.
std::optional<std::string> read_terminal_keys(int timeout_ms);
