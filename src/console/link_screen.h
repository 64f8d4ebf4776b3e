// The link screen, the message window and its tagged lines.
//
// Screen geometry (screen columns and rows from 1): title row 1; upper box
// columns 2-77, rows 3-19; message window columns 3-71, rows 4-18 (69 x 15);
// divider at column 72; tag column 73-76; lower box rows 19-23 with the
// status lines on rows 20-22; the ESC row 25.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "platform/text.h"

inline constexpr int message_window_left = 3;
inline constexpr int message_window_top = 4;
inline constexpr int message_window_right = 71;
inline constexpr int message_window_bottom = 18;

// Draws the whole link screen (switching the terminal to screen mode).
void draw_link_screen();
// Draws the status field of key ('L', 'A', 'B', 'S' or 'D') from the
// settings as they are now: the key letter in 1Bh, the rest of its label in
// 1Fh, the value in 1Eh.  Expects the whole screen as the current window;
// the cursor ends after the value, in the value's colour.
void draw_status_field(char key);
// Makes the message window the current text window.
void use_message_window();

// Shows line in the message window with the four-character tag beside it
// (and, without a terminal, as one log line on standard output).  Expects
// the message window to be the current window and leaves it so, with the
// caller's attribute restored.  The link's show_and_send puts a line on the
// line first.
void show_line(const Text& line, std::string_view tag);

// A framed box with a shadow; leaves the full screen as the window, the box
// colour (bg * 16 + fg) as the attribute and the cursor after the last frame
// character.  right <= 78 and bottom <= 24.
void draw_shadowed_box(int left, int top, int right, int bottom, std::uint8_t fg,
                       std::uint8_t bg);

// The 2000 cells of the screen in row order, character then attribute.
using screen_save_buffer = std::array<std::uint8_t, 4000>;
extern screen_save_buffer screen_save;
void save_screen(screen_save_buffer& buffer);
void restore_screen(const screen_save_buffer& buffer);

void hide_cursor();
void show_cursor();
