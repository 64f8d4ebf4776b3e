#include "tav/post.h"

#include "platform/dos_file.h"
#include "platform/settings.h"
#include "tav/access.h"
#include "tav/node_table.h"
#include "tav/slot_lock.h"
#include "tav/slot_table.h"

namespace {

constexpr unsigned highest_node = 255;

// Finds the slot for a new message in the slot table open as fd.  A table
// without a free slot (or whose only free slot is its last byte) gets a 0
// byte appended, which the post then takes.
std::int64_t find_free_slot(int fd) {
    bool appended = false;
    std::int64_t slot = first_free_slot(fd, appended);
    if (appended) {
        const unsigned char free_slot = 0;
        seek_fatal(fd, slot);
        write_fatal(fd, &free_slot, 1);
    }
    return slot;
}

bool file_present(const std::string& path) {
    int fd = -1;
    if (dos_open(path, fd) != 0) return false;
    dos_close(fd);
    return true;
}

void write_record_at(const std::string& path, std::int64_t slot, const message_record& record) {
    int fd = open_fatal(path);
    message_record_bytes bytes = encode_message_record(record);
    write_at_retried(fd, slot * static_cast<std::int64_t>(message_record_size), bytes.data(),
                     bytes.size());
    close_fatal(fd);
}

}  // namespace

bool node_takes_posts(std::uint8_t node) {
    return node >= 1 && node <= nodes_listed(change_flags_name, 1) &&
           file_present(node_file("MIDX", node)) && file_present(node_file("NODE", node));
}

bool post_message(std::uint8_t node, message_record record, bool bounded) {
    int slots = open_fatal(node_file("MIDX", node));
    // Held until the record is written (closing the slot table releases
    // it): another Wirebar poster cannot take the same free slot, and a
    // Wirebar fetch of this node cannot read the slot before its record.
    lock_slot_table(slots);
    if (bounded && unread_slots(slots, unread_limit) >= unread_limit) {
        close_fatal(slots);
        return false;
    }
    std::int64_t slot = find_free_slot(slots);
    const unsigned char taken = 1;
    write_at_retried(slots, slot, &taken, 1);
    write_record_at(node_file("NODE", node), slot, record);
    close_fatal(slots);
    write_node_byte(change_flags_name, node, 1);
    return true;
}

broadcast_outcome broadcast_message(std::uint8_t type, const Text& name, const Text& text,
                                    bool bounded) {
    current_message_record = message_record{};
    current_message_record.msg_type = type;
    current_message_record.from_node = static_cast<std::int16_t>(own_node - 1);
    current_message_record.to_node = -1;
    current_message_record.reserved_word = 0;
    text_to_c_field(name, current_message_record.name);  // keeps 30 characters
    text_to_c_field(text, current_message_record.text);
    current_message_record.trailing_word = 0xFFFF;

    int in_use = open_retried(work_file(in_use_table_name));
    // The table is read at once, as far as it goes: a table shorter than 255
    // bytes lists every node there is, and is not waited on to grow.
    unsigned char table[highest_node];
    std::size_t listed = read_at_fatal(in_use, 0, table, sizeof table);
    broadcast_outcome outcome;
    for (unsigned node = 1; node <= listed; ++node) {
        if (node == own_node || table[node - 1] != 1) continue;
        auto to = static_cast<std::uint8_t>(node);
        if (!node_takes_posts(to))
            outcome.passed_over.push_back(to);
        else if (!post_message(to, current_message_record, bounded))
            outcome.full.push_back(to);
    }
    close_fatal(in_use);
    return outcome;
}
