// Polling and fetching the own node's messages.
//
// The walk clears each marked slot before it reads the slot's record and
// clears the change flag only after the last slot, so a poster that writes
// meanwhile is never lost: its message is fetched in this walk or waits,
// marked, for the next one.  A slot read as free is not written at all, so a
// poster that takes it in the meantime keeps it.
#pragma once

#include <cstdint>

#include "tav/records.h"

// True when the own change flag is exactly 1.
bool has_new_messages();
// Walks the own slot table, rendering every unread record in slot order,
// then clears the change flag.
void fetch_messages();

// How long the walk waits for a record whose slot is marked but which its
// poster has not written (a poster that died between the two writes); then
// the walk goes on with the next slot and that message is lost.
inline constexpr int unwritten_record_wait_ms = 1000;

// The walk of fetch_messages for any node, handing each unread record (it is
// in current_message_record too) to deliver.  The teleconference stand-in
// fetches its nodes with it.
void fetch_messages_of(std::uint8_t node, void (*deliver)(const message_record& record));
// The change-flag test of has_new_messages for any node.
bool has_new_messages_of(std::uint8_t node);
