// The full-screen editor of the configuration block (/CONFIG).
//
// The editor shows the nine settings of the block in a box, lets the user
// step through them with Up and Down and change the selected one with Enter,
// and leaves on ESC.  Every change goes into the block in memory at once; a
// save prompt then asks whether to write the block into the executable.  It
// never starts a link and touches no teleconference file.
//
// Screen (columns and rows from 1): row 1 title, rows 2-24 shaded, row 25
// help; the box from (4, 3) to (60, 13) with the labels at column 6 of rows 4
// to 12 and the values at column 25; the selected row's cells 5 to 23 carry
// the highlight bar (attribute 2Eh, characters untouched).
#pragma once

// Switches to screen mode, draws the editor, lets the user change the nine
// settings, asks whether to save, saves on Y (save_configuration: into the
// settings file when one is in use, else into the executable; a failure ends
// the program) and writes the closing line.  Gives the terminal
// back before it returns, with the closing line printed again readable.
void run_configuration_editor();

// The steps of run_configuration_editor, in their order, for tests that look
// at the screen between them.
//
// Draws the whole editor screen with every value.
void draw_configuration_screen();
// Selects item 1 and handles keys until ESC; the bar and the help line of the
// last selected item stay on the screen.
void run_selection_loop();
// Shows the save prompt and waits for Y or N (either case); true for Y.
// Without a keyboard and with no key waiting it answers N, since no answer
// could ever come.
bool ask_to_save();
