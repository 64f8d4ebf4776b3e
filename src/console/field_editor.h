// Key reading for screens that dispatch on keys, and the one-line field
// editor.
#pragma once

#include <cstdint>

#include "platform/text.h"

// Waits for a key: its character code 1-255, or 256 + scan code for a
// special key (328 up, 336 down).
std::uint16_t read_key();

// Edits a field of width cells at the cursor, starting from default_text,
// in insert mode; Enter keeps, ESC gives back the entry value.  The result,
// without trailing blanks, is stored in text; the cursor ends at the field's
// start.
void edit_field(Text& text, std::uint8_t width, const Text& default_text);
