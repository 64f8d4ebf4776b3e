// Per-node entries of the shared tables: the one-byte in-use table and
// change flags, and the 512-byte node records.
//
// Each access opens the file, moves to the node's entry, reads or writes it
// and closes the file again, so other processes see the change at once.
// Opens, seeks and closes are fatal-on-error, reads and writes retried.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "tav/records.h"

// Byte node - 1 of the table named table (in the work directory).
unsigned char read_node_byte(const char* table, std::uint8_t node);
// How many nodes the table (or the node records, with entry_size 512) lists:
// its length in whole entries.
unsigned nodes_listed(const char* table, std::size_t entry_size);
// Sets byte node - 1 of the table to value.
void write_node_byte(const char* table, std::uint8_t node, unsigned char value);
// Node's record (node 1 to 65535), read afresh.  None when the record lies,
// even partly, beyond the end of the node records, as for a garbage node
// number in a message: the lookup never waits for a record nobody writes.
std::optional<node_record> read_node_record(unsigned node);
// Writes record as node's record in the node records.
void write_node_record(std::uint8_t node, const node_record& record);
