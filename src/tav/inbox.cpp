#include "tav/inbox.h"

#include <deque>
#include <utility>
#include <vector>

#include "platform/dos_file.h"
#include "platform/settings.h"
#include "tav/access.h"
#include "tav/node_table.h"
#include "tav/slot_lock.h"
#include "tav/slot_table.h"

// The walk of the own slot table.
//
// Posters take the first free slot.  While the walk hands records on (a slow
// line can take seconds for a few dozen), new messages fill the slots it has
// just cleared behind it, and once those are full they are appended at the
// table's end, ahead of it.  A walk that went on in slot order would fetch
// the appended ones first and leave the earlier ones behind it for later.
// So the walk fetches slots in the order it first saw them marked: each hold
// of the slot lock first looks over the whole table and queues the slots
// marked since the last look, in slot order, and then clears and reads the
// oldest queued slots.  Between two looks the set of free slots only
// shrinks, so a poster's slots come in ascending order and slot order within
// one look is the order they were posted in.  The first look sees the table
// as it is, and its slots are fetched in slot order.
//
// Every rule of the per-slot walk holds for each slot: a free slot is never
// written, a taken one is cleared before its record is read and both happen
// under one hold of the lock Wirebar posters take, a slot byte of 1 is
// handed on and any other taken byte only cleared, the table ends where a
// read comes back short, and nothing is left marked with the change flag
// clear.

namespace {

// The most slots one hold of the slot lock clears before their records are
// handed on; it keeps the hold short for posters that wait on it.
constexpr std::size_t slots_per_hold = 64;

std::int64_t record_offset(std::int64_t slot) {
    return slot * static_cast<std::int64_t>(message_record_size);
}

struct walk {
    explicit walk(inbox_walk& seen)
        : queue(seen.queue), queued(seen.queued), table_length(seen.table_length),
          lost(seen.given_up) {}
    int slots = -1;
    int messages = -1;
    int flags = -1;                  // the change flags
    std::int64_t flag_at = 0;        // the node's byte in them
    std::deque<std::int64_t>& queue;  // slots seen marked, oldest first
    std::vector<bool>& queued;        // by slot: in the queue
    std::int64_t& table_length;       // at the last look that queued
    std::vector<message_record> unread;
    std::size_t handed_on = 0;
    std::size_t& lost;               // marked 1, but no record to read
    bool wait_spent = false;         // the walk's one wait for a record
    std::int64_t awaited = -1;       // the slot whose record to wait for, or -1
};

// Looks over the whole table and queues, in slot order, every taken slot
// not queued yet; with take false it only tells whether there is one.
//
// One exception to slot order: a poster passes over the table's last byte
// and appends a slot instead, so a last byte left free by the walk is only
// taken by the post after the one that appended behind it.  When that slot
// and the one appended behind it are both new to this look, the appended
// one was posted first.
bool look_over(walk& w, bool take) {
    static slot_block block;
    bool more = false;
    std::size_t first_new = w.queue.size();
    std::int64_t length = 0;
    for (std::int64_t offset = 0; read_slot_block(w.slots, offset, block) != 0;
         offset += static_cast<std::int64_t>(slot_block_size)) {
        length = offset + static_cast<std::int64_t>(block.size);
        for (std::size_t i = next_taken_byte(block.bytes, 0, block.size); i < block.size;
             i = next_taken_byte(block.bytes, i + 1, block.size)) {
            auto slot = static_cast<std::size_t>(offset) + i;
            if (slot >= w.queued.size()) w.queued.resize(slot + 1 + slot / 2);
            if (w.queued[slot]) continue;
            more = true;
            if (!take) return true;
            w.queued[slot] = true;
            w.queue.push_back(static_cast<std::int64_t>(slot));
        }
        if (block.last) break;
    }
    if (!take) return more;
    std::int64_t passed_over = w.table_length - 1;
    for (std::size_t k = first_new; passed_over >= 0 && k + 1 < w.queue.size(); ++k) {
        if (w.queue[k] == passed_over && w.queue[k + 1] == passed_over + 1) {
            std::swap(w.queue[k], w.queue[k + 1]);
            break;
        }
    }
    w.table_length = length;
    return more;
}

// Clears one queued slot and reads its record.  False when the slot's record
// is not there and the walk should wait for it before going on (the slot is
// then left marked and queued).
bool fetch_slot(walk& w, std::int64_t slot, std::int64_t messages_length) {
    unsigned char byte = 0;
    if (read_at_fatal(w.slots, slot, &byte, 1) == 0 || byte == 0) {
        // The table was cut short under the walk, or emptied and filled
        // again by somebody else: nothing to clear here.
        w.queued[static_cast<std::size_t>(slot)] = false;
        return true;
    }
    bool record_there = record_offset(slot + 1) <= messages_length;
    if (byte == 1 && !record_there && !w.wait_spent) {
        w.awaited = slot;
        return false;
    }
    const unsigned char cleared = 0;
    write_at_retried(w.slots, slot, &cleared, 1);
    w.queued[static_cast<std::size_t>(slot)] = false;
    if (byte != 1) return true;
    message_record_bytes bytes{};
    if (record_there &&
        read_at_fatal(w.messages, record_offset(slot), bytes.data(), bytes.size()) == bytes.size())
        w.unread.push_back(decode_message_record(bytes));
    else
        ++w.lost;
    return true;
}

// Clears the oldest queued slots and reads their records, up to a hold's
// worth or most slots, stopping at a record to wait for.  The slot lock is
// held.
void fetch_oldest(walk& w, std::size_t most) {
    std::int64_t messages_length = file_length_fatal(w.messages);
    std::size_t share = most < slots_per_hold ? most : slots_per_hold;
    for (std::size_t done = 0; !w.queue.empty() && done < share; ++done) {
        if (!fetch_slot(w, w.queue.front(), messages_length)) break;
        w.queue.pop_front();
    }
}

// Hands on what the last hold read, in the order read, then makes the walk's
// one wait for a record whose slot is marked but which is not written yet
// (its poster may still be writing it, or may have died first); the lock is
// not held meanwhile, so other posters to this node go on.
void hand_on(walk& w, void (*deliver)(const message_record& record)) {
    for (const message_record& record : w.unread) {
        current_message_record = record;
        deliver(current_message_record);
    }
    w.handed_on += w.unread.size();
    w.unread.clear();
    if (w.awaited < 0) return;
    message_record_bytes scratch{};
    seek_fatal(w.messages, record_offset(w.awaited));
    read_retried_for(w.messages, scratch.data(), scratch.size(), unwritten_record_wait_ms);
    w.wait_spent = true;
    w.awaited = -1;
}

void set_flag(const walk& w, unsigned char value) {
    write_at_retried(w.flags, w.flag_at, &value, 1);
}

bool flag_set(const walk& w) {
    unsigned char value = 0;
    read_at_retried(w.flags, w.flag_at, &value, 1);
    return value == 1;
}

}  // namespace

bool has_new_messages_of(std::uint8_t node) {
    return read_node_byte(change_flags_name, node) == 1;
}

bool has_new_messages() { return has_new_messages_of(own_node); }

std::size_t fetch_messages_of(std::uint8_t node, void (*deliver)(const message_record& record)) {
    inbox_walk seen;
    fetch_some_messages_of(seen, node, deliver, records_per_walk);
    return seen.given_up;
}

bool fetch_some_messages_of(inbox_walk& seen, std::uint8_t node,
                            void (*deliver)(const message_record& record),
                            std::size_t max_records) {
    if (max_records == 0) max_records = 1;
    walk w(seen);
    w.slots = open_fatal(node_file("MIDX", node));
    w.messages = open_fatal(node_file("NODE", node));
    // The change flags stay open for the walk, which clears the node's
    // flag, may set it again and reads it once its queue has run dry:
    // posters write the table in place, so the one descriptor sees what a
    // new open each time would, without the opens.
    w.flags = open_fatal(work_file(change_flags_name));
    w.flag_at = node - 1;
    // The change flag is cleared just before a look at the table, under the
    // slot lock: a slot marked before the clear is seen by the look, and a
    // poster that marks one after the look sets the flag after the clear.  So
    // when the flag is still clear once the queue has run dry, nothing is
    // waiting that the walk has not fetched, and the walk ends after one look
    // at the table; when a poster has set it meanwhile, the walk goes on.
    bool clear_flag = true;
    bool left = false;
    for (;;) {
        bool take = w.handed_on < max_records;
        lock_slot_table(w.slots);
        if (clear_flag) set_flag(w, 0);
        clear_flag = false;
        bool left_marked = look_over(w, take);
        if (w.queue.empty() || !take) {
            unlock_slot_table(w.slots);
            // A walk that has fetched its share leaves the rest, flagged, to
            // the next fetch, which takes the queued slots first.
            left = left_marked || !w.queue.empty();
            if (left) set_flag(w, 1);
            break;
        }
        fetch_oldest(w, max_records - w.handed_on);
        unlock_slot_table(w.slots);
        hand_on(w, deliver);
        if (!w.queue.empty() || w.handed_on >= max_records) continue;
        if (!flag_set(w)) break;
        clear_flag = true;
    }
    close_fatal(w.slots);
    close_fatal(w.messages);
    close_fatal(w.flags);
    return left;
}
