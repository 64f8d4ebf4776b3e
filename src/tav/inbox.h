// Polling and fetching the own node's messages.
//
// The walk clears each marked slot before it reads the slot's record, and
// clears the change flag just before it looks at the table, so a poster
// that writes meanwhile is never lost: its slot is seen by the look, or its
// flag, set after the clear, has it fetched later in the walk or at the next
// poll.  A slot read as free is not written
// at all, so a poster that takes it in the meantime keeps it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "tav/records.h"

// True when the own change flag is exactly 1.
bool has_new_messages();

// How long one walk waits, once, for a record whose slot is marked but which
// is not in the message file (a poster still writing it, or one that died
// between its two writes).  The records read before are handed on first;
// after the wait, a record still missing is given up at once, its slot
// cleared and its message lost, so a message file cut short costs a walk
// one wait however many slots it has lost.
inline constexpr int unwritten_record_wait_ms = 1000;

// Walks the slot table of node, handing each unread record (it is in
// current_message_record too) to deliver, then clears the change flag.  The
// slots marked when the walk begins come in slot order; those marked while
// it runs come after them, in the order they were posted as far as the
// table shows it.  The link fetches its own node with it (fetch_messages),
// the teleconference stand-in its callers' nodes.  Returns how many slots
// marked unread were given up for want of their record.
std::size_t fetch_messages_of(std::uint8_t node, void (*deliver)(const message_record& record));

// After this many records a walk stops taking newly marked slots and ends
// once it has fetched those it has seen, setting the change flag again if
// more are waiting: a caller who never stops talking cannot keep the link
// loop from reading the line and the keys.
inline constexpr std::size_t records_per_walk = 1024;

// What a walk remembers from one fetch to the next: the slots it has seen
// marked and not fetched yet, oldest first.  A walk that stops before its
// queue has run dry leaves those slots marked and the change flag set; the
// next fetch with the same inbox_walk takes them first, in the order they
// were first seen, before any slot marked since.
struct inbox_walk {
    std::deque<std::int64_t> queue;
    std::vector<bool> queued;  // by slot: in the queue
    std::int64_t table_length = -1;  // at the last look that queued, -1: none yet
    // Slots marked unread that were given up for want of their record, added
    // up over the fetches until the caller takes the count and clears it.
    std::size_t given_up = 0;
};
// Goes on with walk over node's slot table, handing on at most max_records
// records (at least one when any waits), then stops.  True when marked
// slots are left (the change flag is then set), false when the walk has
// seen the table empty with the flag clear.
bool fetch_some_messages_of(inbox_walk& walk, std::uint8_t node,
                            void (*deliver)(const message_record& record),
                            std::size_t max_records);
// The change-flag test of has_new_messages for any node.
bool has_new_messages_of(std::uint8_t node);
