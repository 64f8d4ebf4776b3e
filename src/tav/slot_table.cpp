#include "tav/slot_table.h"

#include <algorithm>
#include <cstring>

#include "tav/access.h"

std::size_t read_slot_block(int fd, std::int64_t offset, slot_block& block) {
    std::size_t got = read_at_fatal(fd, offset, block.bytes, slot_block_size + 1);
    block.offset = offset;
    block.last = got <= slot_block_size;
    block.size = block.last ? got : slot_block_size;
    return block.size;
}

std::int64_t first_free_slot(int fd, bool& appended) {
    static slot_block block;
    appended = false;
    std::int64_t offset = 0;
    while (read_slot_block(fd, offset, block) != 0) {
        // The table's last byte, free or not, is passed over; a block that
        // the table goes on after has a byte after its last.
        std::size_t candidates = block.last ? block.size - 1 : block.size;
        const void* found = std::memchr(block.bytes, 0, candidates);
        if (found != nullptr) return offset + (static_cast<const unsigned char*>(found) - block.bytes);
        offset += static_cast<std::int64_t>(block.size);
        if (block.last) break;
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

std::size_t unread_slots(int fd, std::size_t limit) {
    static slot_block block;
    std::size_t unread = 0;
    for (std::int64_t offset = 0; unread < limit && read_slot_block(fd, offset, block) != 0;
         offset += static_cast<std::int64_t>(block.size)) {
        unread += static_cast<std::size_t>(std::count(block.bytes, block.bytes + block.size, 1));
        if (block.last) break;
    }
    return std::min(unread, limit);
}
