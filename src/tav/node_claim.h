// Node claim, log-on and release: the link's own node in the teleconference.
#pragma once

#include <cstdint>

// The status word written into the own node record at claim and at every
// refresh, so that listings of the teleconference show the node as a link.
inline constexpr const char* node_status_word = "Linked";

// The forced node when one was given, else the first free node of the in-use
// table that also has a node record and a change flag.  When no node is
// free, prints a message and ends with exit code 4 without writing anything;
// a forced node that lacks one of its entries ends with exit code 2, also
// before anything is written.
std::uint8_t choose_node();
// Chooses and claims the own node, announces it (type 2), opens the serial
// port and pauses 900 ms.  When the port cannot be opened the node is given
// back before the program ends: the callers who were told of the entry are
// told of the leave (type 3), and the in-use byte becomes 0 again.
void log_on();
// Empties the own message file and slot table, marks the node in use and
// writes its node record with the handle "Wirebar v1.00b".
void claim_node();
// Rewrites the own node record with the link name as handle and broadcasts
// the link announcement (type 22).
void refresh_node_record();
// Marks node free in the in-use table; nothing else changes.  False (and
// nothing changed, which it says) when the table does not list the node.
bool release_node(std::uint8_t node);

// After a fatal error: one attempt, without retrying, to mark the own node
// free again, when it is still marked taken by this run.  Uses only
// async-signal-safe calls (the fault handlers call it) and what the claim
// kept, so it neither allocates nor waits.
enum class fatal_release { nothing_claimed, released, failed };
struct fatal_release_outcome {
    fatal_release result = fatal_release::nothing_claimed;
    std::uint8_t node = 0;
    int error = 0;                 // errno of the failed step
    const char* table = nullptr;   // path of the in-use table, NUL-terminated
};
fatal_release_outcome release_own_node_once();
