// The full-screen editor of the configuration block (/CONFIG).
#pragma once

// Draws the editor, lets the user change the nine settings, asks whether to
// save, saves on Y and writes the closing line.
void run_configuration_editor();
