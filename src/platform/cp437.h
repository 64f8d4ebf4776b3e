// The PC character set (code page 437) and its Unicode glyphs, shared by the
// console (what the screen shows) and the line (charset=utf-8).
//
// Every cell of the screen model holds a CP437 byte.  Whatever reaches the
// host, the terminal in screen mode or standard output in line mode, is the
// byte's glyph: 01h is U+263A, 04h U+2666, 7Fh U+2302, and 80h to FFh are the
// characters of iconv's CP437 table.  So no byte of a cell is ever a control
// character on the host.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The single-line box characters and the shade the screens draw with.
enum box_glyph : std::uint8_t {
    glyph_light_shade = 0xB0,
    box_vertical = 0xB3,
    box_tee_left = 0xB4,  // vertical with an arm to the left
    box_top_right = 0xBF,
    box_bottom_left = 0xC0,
    box_tee_up = 0xC1,     // horizontal with an arm up
    box_tee_down = 0xC2,   // horizontal with an arm down
    box_tee_right = 0xC3,  // vertical with an arm to the right
    box_horizontal = 0xC4,
    box_bottom_right = 0xD9,
    box_top_left = 0xDA,
};

// The glyph shown for each byte (00h shows as a blank).
extern const char32_t cp437_glyphs[256];

// Appends the UTF-8 form of the glyph of byte c.
void append_glyph_utf8(std::string& out, std::uint8_t c);
// The CP437 byte whose glyph is u, or -1 when CP437 has none.
int cp437_from_unicode(char32_t u);
// The CP437 bytes of a UTF-8 text, character by character through
// cp437_from_unicode.  False (cp437 then undefined) for text that is not
// UTF-8 or holds a character CP437 has no byte for.
bool cp437_from_utf8(std::string_view utf8, std::string& cp437);
