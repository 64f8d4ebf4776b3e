// What the targets share: a small teleconference in a temporary folder,
// made once per process, and the link screen on the console model.
#pragma once

#include <cstdint>
#include <string>

#include "line/memory_line.h"

namespace fuzz_world {

// Nodes with records in NODEIDX.TAV and a byte in NODEIDX2.TAV.  Slot tables
// and message files exist for all 255 nodes, so a reply to any sender a
// record names finds its files.
inline constexpr int listed_nodes = 8;
// The nodes whose in-use byte is 1, besides the link's own node 1.
inline constexpr int callers[] = {2, 3, 5};

// Makes the teleconference (first call only), sets the program-wide
// settings to the link on node 1 with the shipped options and no sending
// delay, opens the in-memory line and puts the link screen on the model
// with the message window current and empty.  Every target calls it first.
void enter_link();
// Empties the slot tables and message files of the node (what posting to
// it added).
void empty_node(int node);
// The number of unread records in the node's message file.
int unread_count(int node);
// The teleconference's directory, ending in '/'.
const std::string& directory();
// The in-memory line enter_link opens.
memory_line& line();

}  // namespace fuzz_world
