// Plain lines on standard output: the console's line mode and the service
// log of the link when no terminal shows the screen.
//
// CP437 text becomes UTF-8 through the glyph table; a carriage return and
// line feed pair is one line end "\n" (a lone CR or LF ends the line too);
// the bell and backspace print nothing.  So no control byte from the line or
// the teleconference ever reaches standard output raw.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

// From now on, when standard output is not a terminal, every line written to
// it starts with the local date and time ("2026-12-22 06:35:30 "), so that a
// log kept in a file tells when each thing happened.  Not when the journal
// reads standard output (JOURNAL_STREAM names it): it stamps lines itself.
void start_log_stamps();
// The stamp for a moment, as start_log_stamps puts it in front of a line.
std::string log_stamp_of(std::time_t when);
// The bytes for standard output with the stamps in front of their lines,
// when stamps are on; for writers that go round write_standard_output.
std::string stamped(std::string_view bytes);

// Writes bytes to standard output, whole.  The general output check: the
// first failure raises run-time error 101; later ones, and every one after
// end_output_check(), are ignored.  A reader that has gone (EPIPE) is no
// failure: from then on the bytes are dropped and the program goes on.
void write_standard_output(std::string_view bytes);
// From now on a failed write to standard output is ignored instead of
// raising run-time error 101.  The fatal error report calls it before it
// prints, so a broken standard output cannot make the report loop.  (The
// check also stops by itself after its first failure.)
void end_output_check();

// Console text output in line mode: converts and prints the CP437 bytes.
void line_mode_write(std::string_view cp437);
// The UTF-8 form of a CP437 text, every byte as its glyph.
std::string glyphs_utf8(std::string_view cp437);
