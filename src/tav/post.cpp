#include "tav/post.h"

#include "app/settings.h"
#include "tav/access.h"
#include "tav/node_table.h"
#include "tav/slot_lock.h"

namespace {

constexpr unsigned highest_node = 255;

// Finds the slot for a new message in the slot table open as fd and leaves
// the position just after it.  The end test comes before the value test, so
// a table ending in a free byte is still appended to.
std::int64_t find_free_slot(int fd) {
    const unsigned char free_slot = 0;
    if (eof_fatal(fd)) {
        write_fatal(fd, &free_slot, 1);
    } else {
        for (;;) {
            unsigned char slot = 0;
            read_retried(fd, &slot, 1);
            if (eof_fatal(fd)) {
                write_fatal(fd, &free_slot, 1);
                break;
            }
            if (slot == 0) break;
        }
    }
    return position_fatal(fd) - 1;
}

void write_record_at(const std::string& path, std::int64_t slot, const message_record& record) {
    int fd = open_fatal(path);
    seek_fatal(fd, slot * static_cast<std::int64_t>(message_record_size));
    message_record_bytes bytes = encode_message_record(record);
    write_retried(fd, bytes.data(), bytes.size());
    close_fatal(fd);
}

}  // namespace

void post_message(std::uint8_t node, message_record record) {
    int slots = open_fatal(node_file("MIDX", node));
    // Held until the record is written (closing the slot table releases
    // it): another Wirebar poster cannot take the same free slot, and a
    // Wirebar fetch of this node cannot read the slot before its record.
    lock_slot_table(slots);
    std::int64_t slot = find_free_slot(slots);
    seek_fatal(slots, slot);
    const unsigned char taken = 1;
    write_retried(slots, &taken, 1);
    write_record_at(node_file("NODE", node), slot, record);
    close_fatal(slots);
    write_node_byte(change_flags_name, node, 1);
}

void broadcast_message(std::uint8_t type, const Text& name, const Text& text) {
    current_message_record = message_record{};
    current_message_record.msg_type = type;
    current_message_record.from_node = static_cast<std::int16_t>(own_node - 1);
    current_message_record.to_node = -1;
    current_message_record.reserved_word = 0;
    text_to_c_field(name, current_message_record.name);  // keeps 30 characters
    text_to_c_field(text, current_message_record.text);
    current_message_record.trailing_word = 0xFFFF;

    int in_use = open_retried(work_file(in_use_table_name));
    // A table shorter than 255 bytes lists every node there is: stop at its
    // end rather than wait for it to grow.
    std::int64_t listed = file_length_fatal(in_use);
    for (unsigned node = 1; node <= highest_node && node <= listed; ++node) {
        unsigned char byte = 0;
        read_retried(in_use, &byte, 1);
        if (node != own_node && byte == 1)
            post_message(static_cast<std::uint8_t>(node), current_message_record);
    }
    close_fatal(in_use);
}
