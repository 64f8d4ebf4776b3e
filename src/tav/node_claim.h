// Node claim, log-on and release: the link's own node in the teleconference.
//
// These report and never print: a node that cannot be had or released
// comes back as the message for the operator, and the caller tells it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The status word written into the own node record at claim and at every
// refresh, so that listings of the teleconference show the node as a link.
inline constexpr const char* node_status_word = "Linked";

// The node the link may take, or why it may take none.
struct node_choice {
    std::uint8_t node = 0;  // 0: none may be taken
    std::string refusal;    // then: the operator's message
    int end_code = 0;       // then: the program's exit code (platform/exit_codes.h)
};
// The forced node when one was given, else the first free node of the in-use
// table that also has a node record and a change flag.  When no node is
// free the refusal ends with exit code 4; a forced node that lacks one of
// its entries, with exit code 2.  Nothing is written either way.
// A node a running link holds (its lock, see hold_node) is never chosen:
// forced, it is refused with exit code 2.
node_choice choose_node();
// Takes the running link's lock on node for this run, held until the node
// is released or the process ends.  False when another running link holds
// it (two links chose the node at once); true too where the file system
// takes no locks.
bool hold_node(std::uint8_t node);
// The refusal of a forced node that a running link holds, naming the link.
std::string forced_node_refusal(std::uint8_t node);
// The refusal of /NODEKILL for a node a running link holds, naming the
// link; empty when no running link holds it (a node left by a crash).
std::string node_kill_refusal(std::uint8_t node);
// Claims the own node (claim_node, with own_node_text made from own_node)
// and announces it to the callers (type 2).
void claim_and_announce_node();
// Gives the own node back after claim_and_announce_node, when the link
// cannot go on (its line cannot be opened): the callers who were told of the
// entry are told of the leave (type 3), and the in-use byte becomes 0 again.
// Returns what release_node returns.
std::string give_back_node();
// Empties the own message file and slot table, marks the node in use and
// writes its node record with the handle "Wirebar v1.00b".
void claim_node();
// Rewrites the own node record with the link name as handle and broadcasts
// the link announcement (type 22).
void refresh_node_record();
// Marks node free in the in-use table; nothing else changes.  Empty when it
// did; when the table does not list the node, nothing is changed and the
// answer is the operator's message saying so.
std::string release_node(std::uint8_t node);

// The slots of the own slot table still marked unread: messages posted to
// the link that it never fetched.  The next claim empties the table, so
// after the release they are lost; 0 when the table cannot be read.
std::size_t unread_at_own_node();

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
