/*
 * Keeps output bytes in order between the sender and a line that may be slow or down. Sends flush
 * the ring first and go straight to the line only if nothing is ahead of them; the remainder is
 * queued. Bytes lost to overflow or a cut line add to one shared counter, which the reports empty.
 * Consuming bytes leaves that counter alone, so delivered output is not mistaken for lost output.
 */
#include "line/outbox.h"

#include <algorithm>
#include <cstring>

#include "platform/text.h"
#include "line/line.h"

namespace {

// Advances the caller's pointer and count past the carriage return: "lo\rnext" loses three bytes
// and leaves "next". Without a carriage return everything goes and the flag stays set, so the next
// call carries on.
void skip_rest_of_cut_line(outbox& box, const char*& bytes, std::size_t& count) {
    if (!box.rest_of_cut_line_to_skip || count == 0) return;
    const void* end = std::memchr(bytes, '\r', count);
    std::size_t skipped = end ? static_cast<std::size_t>(static_cast<const char*>(end) - bytes) + 1
                              : count;
    if (end) box.rest_of_cut_line_to_skip = false;
    box.dropped_unreported += skipped;
    bytes += skipped;
    count -= skipped;
}

}  // namespace

void report_dropped_output(outbox& box, long long now_ms, bool at_once) {
    if (box.dropped_unreported == 0) return;
    // Until the interval has passed the count keeps growing: after a report at 20000, a drop at
    // 25000 is reported by the first call from 30000 on.
    if (!at_once && now_ms - box.dropped_reported_ms < dropped_report_interval_ms) return;
    report_line_event(line_event::output_dropped,
                      count_of(box.dropped_unreported, "byte") + ", the oldest first");
    box.dropped_unreported = 0;
    box.dropped_reported_ms = now_ms;
}

void queue_output(outbox& box, const char* bytes, std::size_t count, long long now_ms) {
    skip_rest_of_cut_line(box, bytes, count);
    const std::size_t capacity = box.ring.size();
    if (count > capacity) {
        box.dropped_unreported += count - capacity;
        bytes += count - capacity;
        count = capacity;
    }
    // With capacity 8, 6 waiting and 5 new, overflow is 3: head moves on 3, size falls to 3, and
    // the new bytes fill it to 8.
    std::size_t overflow = box.size + count > capacity ? box.size + count - capacity : 0;
    if (capacity > 0) box.head = (box.head + overflow) % capacity;
    box.size -= overflow;
    box.dropped_unreported += overflow;
    for (std::size_t i = 0; i < count; ++i)
        box.ring[(box.head + box.size + i) % capacity] = bytes[i];
    box.size += count;
    report_dropped_output(box, now_ms, false);
}

std::string take_outbox(outbox& box) {
    std::string waiting;
    waiting.reserve(box.size);
    while (box.size > 0) {
        const char* bytes;
        std::size_t count;
        front_of_outbox(box, bytes, count);
        waiting.append(bytes, count);
        consume_output(box, count);
    }
    box.head = 0;
    return waiting;
}

void front_of_outbox(const outbox& box, const char*& bytes, std::size_t& count) {
    bytes = box.ring.data() + box.head;
    count = box.size == 0 ? 0 : std::min(box.size, box.ring.size() - box.head);
}

void consume_output(outbox& box, std::size_t count) {
    count = std::min(count, box.size);
    // The guard also keeps a ring of capacity zero from dividing by zero.
    if (count > 0) box.head = (box.head + count) % box.ring.size();
    box.size -= count;
}

void skip_cut_line_in_outbox(outbox& box) {
    // The cut line's rest may wrap round the ring's end, so one piece may not be enough.
    while (box.rest_of_cut_line_to_skip && box.size > 0) {
        const char* bytes;
        std::size_t count;
        front_of_outbox(box, bytes, count);
        const char* start = bytes;
        std::size_t left = count;
        skip_rest_of_cut_line(box, bytes, left);
        consume_output(box, static_cast<std::size_t>(bytes - start));
    }
}

void give_up_outbox(outbox& box) {
    box.dropped_unreported += box.size;
    box.head = box.size = 0;
}

void note_output_sent(outbox& box, const char* bytes, std::size_t count) {
    if (count > 0) box.last_sent_ended_line = bytes[count - 1] == '\r';
}

void note_line_cut(outbox& box) {
    if (!box.last_sent_ended_line) box.rest_of_cut_line_to_skip = true;
    // The next peer starts on a fresh line, so a second cut before anything is sent marks nothing.
    box.last_sent_ended_line = true;
}

void flush_outbox(outbox& box, const outbox_line& line) {
    while (line.up() && box.size > 0) {
        const char* bytes;
        std::size_t count;
        front_of_outbox(box, bytes, count);
        std::size_t done = line.take(bytes, count);
        // Taken bytes must leave the ring before the skip below, which starts at the front.
        consume_output(box, done);
        if (!line.up()) skip_cut_line_in_outbox(box);
        // A short take means the line is full or down; only a whole piece leads on to the wrapped
        // one.
        if (done < count) return;
    }
}

void send_through_outbox(outbox& box, const outbox_line& line, const char* bytes,
                         std::size_t count, long long now_ms) {
    flush_outbox(box, line);
    if (count > 0 && line.up() && box.size == 0 && !(line.held && line.held())) {
        std::size_t done = line.take(bytes, count);
        bytes += done;
        count -= done;
    }
    if (count > 0) queue_output(box, bytes, count, now_ms);
}

void report_outbox_at_end(outbox& box, std::size_t held, std::size_t unsent, long long now_ms) {
    report_dropped_output(box, now_ms, true);
    std::size_t never_taken = box.size + held;
    give_up_outbox(box);
    // Giving up added the waiting bytes to this counter; they are reported separately below, so it
    // is cleared to avoid counting them twice.
    box.dropped_unreported = 0;
    if (never_taken > 0)
        report_line_event(line_event::output_dropped,
                          count_of(never_taken, "byte") +
                              " the line had not taken when the link ended");
    if (unsent > 0)
        report_line_event(line_event::output_dropped,
                          count_of(unsent, "byte") +
                              " the remote had not yet read when the link ended");
}
