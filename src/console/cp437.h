// The PC character set (code page 437) and its Unicode glyphs.
//
// Every cell of the screen model holds a CP437 byte.  Whatever reaches the
// host, the terminal in screen mode or standard output in line mode, is the
// byte's glyph: 01h is U+263A, 04h U+2666, 7Fh U+2302, and 80h to FFh are the
// characters of iconv's CP437 table.  So no byte of a cell is ever a control
// character on the host.
#pragma once

#include <cstdint>
#include <string>

// The glyph shown for each byte (00h shows as a blank).
extern const char32_t cp437_glyphs[256];

// Appends the UTF-8 form of the glyph of byte c.
void append_glyph_utf8(std::string& out, std::uint8_t c);
// The CP437 byte whose glyph is u, or -1 when CP437 has none.
int cp437_from_unicode(char32_t u);
