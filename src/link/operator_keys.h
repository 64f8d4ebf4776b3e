// The operator's hot keys while the link runs.
//
// A, B, S and D flip Ansi Stripping, Show BBS Name, TAV Code Sending and
// Direct Text in memory (never saved) and redraw their status field; L edits
// the link name on the status line and, when it changed, rewrites the node
// record and announces the new link; $ hands the terminal to a shell.  The
// message window, its attribute and its cursor are as they were afterwards.
#pragma once

#include <cstdint>

// Acts on one upper-cased key; any other key does nothing.
void handle_operator_key(std::uint8_t key);
