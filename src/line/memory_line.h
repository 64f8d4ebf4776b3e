// A line held in memory, for tests of the code above the port.
//
// After use_memory_line(), init_port opens an in-memory line instead of the
// device that WIREBAR_COM<n> names: what the program sends is kept for
// take_sent_bytes(), and what feed_received_bytes() queues is what
// data_ready / receive_char deliver.
#pragma once

#include <string>
#include <string_view>

void use_memory_line();
// Everything sent since the last call, in order.
std::string take_sent_bytes();
// Queues bytes as if they had arrived from the remote side.
void feed_received_bytes(std::string_view bytes);
// Undoes use_memory_line: the next init_port opens what WIREBAR_COM<n>
// names again.
void use_host_line();
