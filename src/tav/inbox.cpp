#include "tav/inbox.h"

#include <string>
#include <vector>

#include "app/settings.h"
#include "platform/dos_file.h"
#include "tav/access.h"
#include "tav/node_table.h"
#include "tav/render.h"
#include "tav/slot_lock.h"

namespace {

// Clears the slot byte just read; the position is again just after it.  The
// step back is allowed to fail: a failure shows up at the write.
void clear_slot_just_read(int slots) {
    std::int64_t at = 0;
    dos_position(slots, at);
    dos_seek(slots, at - 1);
    const unsigned char cleared = 0;
    write_retried(slots, &cleared, 1);
}

// Reads the next record of the message file into the current message record;
// false when it is not there.  A slot marked as taken waits a bounded time
// for its record; a free slot's record is read only if it is there.  Either
// way the file position ends at the next record, in step with the slots.
bool read_next_record(int messages, bool slot_taken) {
    message_record_bytes bytes{};
    int wait_ms = slot_taken ? unwritten_record_wait_ms : 0;
    if (!read_retried_for(messages, bytes.data(), bytes.size(), wait_ms)) {
        seek_fatal(messages, position_fatal(messages) + message_record_size);
        return false;
    }
    current_message_record = decode_message_record(bytes);
    return true;
}

void render_current(const message_record& record) { render_message(record); }

// True when some slot of the open slot table is marked unread.
bool any_slot_marked(int slots) {
    std::string table(static_cast<std::size_t>(file_length_fatal(slots)), '\0');
    seek_fatal(slots, 0);
    if (!table.empty()) read_retried(slots, table.data(), table.size());
    return table.find('\1') != std::string::npos;
}

// The most records one hold of the slot lock reads before they are handed
// on; it keeps the hold short for posters that wait on it.
constexpr std::size_t records_per_hold = 64;

}  // namespace

bool has_new_messages_of(std::uint8_t node) {
    return read_node_byte(change_flags_name, node) == 1;
}

bool has_new_messages() { return has_new_messages_of(own_node); }

void fetch_messages_of(std::uint8_t node, void (*deliver)(const message_record& record)) {
    int slots = open_fatal(node_file("MIDX", node));
    int messages = open_fatal(node_file("NODE", node));
    std::vector<message_record> unread;
    // The end test runs after every slot, so slots appended during the walk,
    // even by a delivery, are fetched in the same walk.
    while (!eof_fatal(slots)) {
        // Wirebar posters hold this lock until their record is written, so a
        // slot they marked is never read before its record, nor taken again
        // between its clearing and the read of its record.  One hold serves
        // a run of slots; the records are handed on after it, in slot order,
        // so a slow line never keeps posters waiting.
        lock_slot_table(slots);
        do {
            unsigned char slot = 0;
            read_retried(slots, &slot, 1);
            // A free slot is left alone: writing 0 over it could wipe out a
            // slot a poster took since the read.
            if (slot != 0) clear_slot_just_read(slots);
            bool have_record = read_next_record(messages, slot != 0);
            if (slot == 1 && have_record) unread.push_back(current_message_record);
        } while (unread.size() < records_per_hold && !eof_fatal(slots));
        unlock_slot_table(slots);
        for (const message_record& record : unread) {
            current_message_record = record;
            deliver(current_message_record);
        }
        unread.clear();
    }
    write_node_byte(change_flags_name, node, 0);
    // A poster that took a slot the walk had already passed, and set the flag
    // before the walk cleared it, would leave its message waiting for
    // somebody else's post; the flag set again lets the next poll fetch it.
    if (any_slot_marked(slots)) write_node_byte(change_flags_name, node, 1);
    close_fatal(slots);
    close_fatal(messages);
}

void fetch_messages() { fetch_messages_of(own_node, render_current); }
