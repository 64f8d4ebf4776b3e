// The outbox: what is sent while a line is down, kept until it is back up.
//
// A ring of a fixed capacity: when more waits than fits, the oldest bytes
// go first and are counted as dropped; the count is reported as
// output_dropped at most once per report interval (or at once when asked,
// as when the line comes back).  A hang-up in the middle of a line leaves
// its tail, which the remote that answers next would get as a line of its
// own, torn from its start: from such a cut up to the next carriage return
// output is not kept either, and counts as dropped.  No sockets here; the
// line that owns the outbox tells it what went out and when it was cut.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

constexpr std::size_t outbox_default_capacity = 64 * 1024;
constexpr int dropped_report_interval_ms = 10000;

struct outbox {
    explicit outbox(std::size_t capacity = outbox_default_capacity) : ring(capacity) {}

    std::vector<char> ring;
    std::size_t head = 0;  // the oldest waiting byte
    std::size_t size = 0;  // how many bytes wait
    unsigned long long dropped_unreported = 0;
    long long dropped_reported_ms = 0;
    // Whether the last byte the peer was handed ended a line, and whether a
    // drop cut a line whose rest must not go to the next peer.
    bool last_sent_ended_line = true;
    bool rest_of_cut_line_to_skip = false;
};

// Keeps count bytes for the line, less the rest of a cut line and whatever
// overflows the ring (the oldest first); reports what was dropped when the
// report interval has passed since the last report (now_ms on the monotonic
// clock).
void queue_output(outbox& box, const char* bytes, std::size_t count, long long now_ms);
// Everything that waits, oldest first; the outbox is empty afterwards.
std::string take_outbox(outbox& box);
// The oldest waiting bytes that lie in one piece in the ring (count 0 when
// nothing waits); they stay in the outbox until consume_output.
void front_of_outbox(const outbox& box, const char*& bytes, std::size_t& count);
// Forgets the count oldest waiting bytes: the line took them.
void consume_output(outbox& box, std::size_t count);
// After a drop in the middle of a line: the rest of that line, at the front
// of what waits, is not kept for the next peer (counted as dropped).
void skip_cut_line_in_outbox(outbox& box);
// Counts everything that still waits as dropped and empties the outbox: the
// line ends without having taken it.
void give_up_outbox(outbox& box);
// A line that takes bytes without waiting, as the outbox sends to it: take
// hands on as many of the bytes as the line takes now and returns how many
// (a failure may drop the line); up says whether the line is up; held, when
// given, whether the line still holds bytes of its own that go first (a
// telnet session's escaped rest).
struct outbox_line {
    std::size_t (*take)(const char* bytes, std::size_t count);
    bool (*up)();
    bool (*held)();
};
// Moves what waits to the line, oldest first, straight from the ring, as far
// as the line takes it.  A drop on the way leaves the rest of the cut line
// out of what waits.
void flush_outbox(outbox& box, const outbox_line& line);
// Sends bytes behind what waits: to the line at once when nothing waits
// before them, and what the line does not take (or, while it is down, all
// of them) into the outbox.  A line that takes no more characters never
// makes the sender wait; what overflows the outbox is dropped and reported.
void send_through_outbox(outbox& box, const outbox_line& line, const char* bytes,
                         std::size_t count, long long now_ms);
// At the end of the link: reports what the outbox never handed on (with the
// held bytes of the line's own) and what the device or connection still
// held unsent, apart, then empties the outbox.
void report_outbox_at_end(outbox& box, std::size_t held, std::size_t unsent, long long now_ms);
// Reports the dropped bytes not yet reported as output_dropped: at once when
// at_once, else only when the report interval has passed.  Nothing when
// nothing was dropped.
void report_dropped_output(outbox& box, long long now_ms, bool at_once);
// Notes the last of the bytes the peer was just handed (count > 0).
void note_output_sent(outbox& box, const char* bytes, std::size_t count);
// Notes that the line went down: if the peer's last byte did not end a
// line, the rest of that line is not kept for the next peer.
void note_line_cut(outbox& box);
