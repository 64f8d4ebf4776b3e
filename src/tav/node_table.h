// Per-node entries of the shared tables: the one-byte in-use table and
// change flags, and the 512-byte node records.
//
// Each access opens the file, moves to the node's entry, reads or writes it
// and closes the file again, so other processes see the change at once.
// Opens, seeks and closes are fatal-on-error, reads and writes retried.
#pragma once

#include <cstdint>

#include "tav/records.h"

// Byte node - 1 of the table named table (in the work directory).
unsigned char read_node_byte(const char* table, std::uint8_t node);
// Sets byte node - 1 of the table to value.
void write_node_byte(const char* table, std::uint8_t node, unsigned char value);
// Writes record as node's record in the node records.
void write_node_record(std::uint8_t node, const node_record& record);
