// The stand-in's callers: what a teleconference does in its work directory
// when callers join, talk, act and leave, and what a node receives.
//
// Every operation works in the work directory set in work_path and posts
// through the link's own posting code, so the stand-in and the link deliver
// messages in the same order of writes.
#pragma once

#include <cstdint>

#include "platform/text.h"

// Creates the node records, in-use table and change flags for nodes 1 to
// nodes, and an empty slot table and message file for each.
void create_work_directory(unsigned nodes);
// The number of nodes the in-use table lists.
unsigned nodes_listed();
// The first node whose in-use byte is 0; 0 when there is none.
std::uint8_t first_free_node();

// Puts a caller on node: its node record, the node in use, its slot table
// and message file emptied, and the entry notice (type 2) to the others.
void join(std::uint8_t node, const Text& handle, bool female);
// Type 1: the caller says text to everyone.
void say(std::uint8_t node, const Text& text);
// Type 7: the caller's action, worded as the handle and the text.
void act(std::uint8_t node, const Text& text);
// Type 14 to everyone, then the node record takes the new handle.
void change_handle(std::uint8_t node, const Text& handle);
// Type 6 "*" + text from node to the node to.
void direct_text(std::uint8_t node, std::uint8_t to, const Text& text);
// Type 3 to everyone, then the node is free.
void leave(std::uint8_t node);

// Fetches node's waiting messages, printing one line per record:
// type, sending node, name and text, tab-separated.  Returns how many.
unsigned print_arrivals(std::uint8_t node);
