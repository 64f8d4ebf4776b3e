// Node claim, log-on and release: the link's own node in the teleconference.
#pragma once

#include <cstdint>

// The status word written into the own node record at claim and at every
// refresh, so that listings of the teleconference show the node as a link.
inline constexpr const char* node_status_word = "Linked";

// The forced node when one was given, else the first free node of the in-use
// table.  When no node is free, prints a message and ends with exit code 0
// without writing anything.
std::uint8_t choose_node();
// Chooses and claims the own node, announces it (type 2), opens the serial
// port and pauses 900 ms.
void log_on();
// Empties the own message file and slot table, marks the node in use and
// writes its node record with the handle "Wirebar v1.00b".
void claim_node();
// Rewrites the own node record with the link name as handle and broadcasts
// the link announcement (type 22).
void refresh_node_record();
// Marks node free in the in-use table; nothing else changes.
void release_node(std::uint8_t node);
