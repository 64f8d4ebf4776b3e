#include "tav/slot_table.h"

#include <cstring>

#include "tav/access.h"

std::size_t read_slot_block(int fd, std::int64_t offset, slot_block& block) {
    block.offset = offset;
    block.size = read_at_fatal(fd, offset, block.bytes, slot_block_size);
    return block.size;
}

std::int64_t first_free_slot(int fd, bool& appended) {
    static slot_block block;
    appended = false;
    std::int64_t offset = 0;
    // A free byte at the end of one read is the slot only if another byte
    // follows it, which the next read tells.
    bool last_byte_free = false;
    while (read_slot_block(fd, offset, block) != 0) {
        if (last_byte_free) return offset - 1;
        const void* found = std::memchr(block.bytes, 0, block.size - 1);
        if (found != nullptr) return offset + (static_cast<const unsigned char*>(found) - block.bytes);
        offset += static_cast<std::int64_t>(block.size);
        // A short read ended at the table's end: its last byte, free or
        // not, is passed over.
        if (block.size < slot_block_size) break;
        last_byte_free = block.bytes[block.size - 1] == 0;
    }
    appended = true;
    return offset;
}

std::size_t next_taken_byte(const unsigned char* bytes, std::size_t from, std::size_t size) {
    // A kilobyte of free slots at a time, compared by the C library's
    // vectorised memcmp: a table with a handful of unread messages among
    // many thousand free slots is passed over quickly.
    static const unsigned char free_run[1024] = {};
    while (from + sizeof free_run <= size && std::memcmp(bytes + from, free_run, sizeof free_run) == 0)
        from += sizeof free_run;
    while (from < size && bytes[from] == 0) ++from;
    return from;
}
