// Posting messages into nodes' message files.
#pragma once

#include <cstdint>

#include "platform/text.h"
#include "tav/records.h"

// Delivers record to node: free slot, record at that slot, change flag set.
void post_message(std::uint8_t node, message_record record);
// Builds the record in current_message_record (from the own node, to
// everyone) and posts it to every other node whose in-use byte is 1.
void broadcast_message(std::uint8_t type, const Text& name, const Text& text);
