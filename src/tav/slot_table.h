// Slot tables read in blocks.
//
// A slot table holds one byte per slot of a node's message file: 0 free, 1 an
// unread message, anything else taken.  Reading it a byte at a time costs a
// system call, a position query and an end test per slot, so a post into a
// table of 65,536 taken slots would make 200,000 calls.  These helpers read
// up to 64 KiB with one call and apply the per-slot rules to the buffer; the
// table's end is where a read comes back short, so slots appended while the
// table is read are still seen by a read that follows.  Each read asks for
// one byte more than a block: it tells whether the table goes on past the
// block, so a table of whole blocks ends without a read that finds nothing.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr std::size_t slot_block_size = 65536;

// One block of a slot table, as read: bytes[0] is slot offset.  last: the
// table ends with this block (its last byte is the table's last byte); when
// it does not, bytes[size] is the first byte of the next block.
struct slot_block {
    std::int64_t offset = 0;
    std::size_t size = 0;
    bool last = true;
    unsigned char bytes[slot_block_size + 1];
};

// Reads the block of the slot table open as fd that starts at slot offset:
// up to slot_block_size bytes, fewer at the table's end, none past it.
// Returns the number in the block (block.size).
std::size_t read_slot_block(int fd, std::int64_t offset, slot_block& block);

// The slot a post takes, as the per-slot search finds it: the first free
// byte that is not the table's last byte (the end test comes before the
// value test), or the table's length when there is none, where the post
// appends; appended tells which.  Reads the table open as fd in blocks and
// writes nothing.
std::int64_t first_free_slot(int fd, bool& appended);

// The index of the first byte of bytes[from, size) that is not 0; size when
// there is none.
std::size_t next_taken_byte(const unsigned char* bytes, std::size_t from, std::size_t size);

// The slots marked 1 (unread) in the slot table open as fd, counted up to
// limit: the count, or limit when there are at least as many.
std::size_t unread_slots(int fd, std::size_t limit);
