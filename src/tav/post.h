// Posting messages into nodes' message files.
//
// A post takes a free slot in the addressee's slot table, writes the record
// at that slot of its message file and sets its change flag, in that order,
// so that TAV and other link programs see the same sequence they make
// themselves.  Between Wirebar processes the slot table's advisory lock
// (tav/slot_lock.h) is held from the slot search until the record is
// written, so two of them never take the same slot.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/text.h"
#include "tav/records.h"

// True when node has what a post needs: its slot table and message file,
// and a change flag inside CHGIDX.TAV.  A damaged record can name a node the
// teleconference keeps no files for; posting there would end the link.
bool node_takes_posts(std::uint8_t node);
// Delivers record to node: free slot, record at that slot, change flag set.
// A bounded post to a node that already holds unread_limit unread messages
// (marked slots) is not made: false.  A caller gone idle cannot make a flood
// from the line fill the disk with its message file; the link's own few
// notices (its entry, its end) are not bounded.
bool post_message(std::uint8_t node, message_record record, bool bounded = false);

// The nodes in use a broadcast did not reach, each list in node order.
struct broadcast_outcome {
    std::vector<std::uint8_t> passed_over;  // they do not take posts
    std::vector<std::uint8_t> full;         // they hold unread_limit unread
};
// Builds the record in current_message_record (from the own node, to
// everyone) and posts it to every other node whose in-use byte is 1.  An
// in-use table shorter than 255 bytes is read to its end, not waited on.
// A node in use that does not take posts (node_takes_posts: a file missing
// or not a regular file) is passed over, so one damaged node does not end
// the link for the others; so is a full one (post_message).
broadcast_outcome broadcast_message(std::uint8_t type, const Text& name, const Text& text,
                                    bool bounded = false);
