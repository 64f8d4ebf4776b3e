// Plain lines on standard output: the console's line mode and the service
// log of the link when no terminal shows the screen.
//
// CP437 text becomes UTF-8 through the glyph table; a carriage return and
// line feed pair is one line end "\n" (a lone CR or LF ends the line too);
// the bell and backspace print nothing.  So no control byte from the line or
// the teleconference ever reaches standard output raw.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Writes bytes to standard output, whole.  The general output check: the
// first failure raises run-time error 101; later ones, and every one after
// end_output_check(), are ignored.
void write_standard_output(std::string_view bytes);
// Console text output in line mode: converts and prints the CP437 bytes.
void line_mode_write(std::string_view cp437);
// The UTF-8 form of a CP437 text, every byte as its glyph.
std::string glyphs_utf8(std::string_view cp437);
