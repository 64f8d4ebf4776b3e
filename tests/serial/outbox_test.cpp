// The outbox: what it keeps for a line that is down, what it drops and how
// it reports the loss.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "line/line.h"
#include "line/outbox.h"

namespace {

// record() has nowhere of its own to keep what it is told, so it appends here. A test that reads
// the list clears it first.
std::vector<std::pair<line_event, std::string>> reported;
void record(line_event event, const std::string& detail) { reported.emplace_back(event, detail); }

// One row of the table: an optional cut, the pieces queued after it, and what must then be left
// and lost.
struct outbox_case {
    const char* name;
    std::size_t capacity;
    const char* sent_before_cut;  // what the peer was handed before the line was cut; nullptr: no cut
    std::vector<std::string> queued;
    std::string kept;
    unsigned long long dropped;
};

// In the wrapped row seven bytes go through a ring of four, so "abc" is lost and "defg" stays. In
// the rows with a cut, the skipped bytes count as dropped up to and including the carriage return:
// "ab", "cd" and "\r" make 5.
const outbox_case cases[] = {
    {"what fits is kept in order", 8, nullptr, {"abc", "de"}, "abcde", 0},
    {"the oldest go first when it overflows", 4, nullptr, {"abc", "def"}, "cdef", 2},
    {"of one piece larger than the ring the newest is kept", 4, nullptr, {"abcdefg"}, "defg", 3},
    {"a ring that wrapped gives its bytes back in order", 4, nullptr, {"ab", "cd", "ef", "g"},
     "defg", 3},
    {"the rest of a line cut by a drop is not kept", 16, "HELLO", {"LO\rnext\r"}, "next\r", 3},
    {"the rest of a cut line may span several sends", 16, "x", {"ab", "cd", "\rok"}, "ok", 5},
    {"a cut after a whole line keeps everything", 16, "line\r", {"next"}, "next", 0},
    {"a cut before anything was sent keeps everything", 16, "", {"next"}, "next", 0},
};

TEST(Outbox, KeepsDropsAndSkipsAsTheTableSays) {
    set_line_event_hook(nullptr);
    for (const outbox_case& c : cases) {
        SCOPED_TRACE(c.name);
        outbox box(c.capacity);
        if (c.sent_before_cut) {
            std::string sent = c.sent_before_cut;
            // An empty string still goes through both calls, which sets a cut before any output
            // apart from no cut at all.
            note_output_sent(box, sent.data(), sent.size());
            note_line_cut(box);
        }
        // Each piece is a call of its own, so skipping and wrapping have to carry over from one
        // call to the next.
        for (const std::string& piece : c.queued) queue_output(box, piece.data(), piece.size(), 0);
        EXPECT_EQ(box.dropped_unreported, c.dropped);
        EXPECT_EQ(take_outbox(box), c.kept);
        EXPECT_EQ(take_outbox(box), "") << "taking empties the outbox";
    }
}

// The ring holds two bytes, so each new byte pushes out an old one once it is full: "ef" drops
// "cd", "g" drops "e", and "hi" drops "fg".
TEST(Outbox, TheLossIsReportedOncePerIntervalAndAtOnceWhenAsked) {
    reported.clear();
    set_line_event_hook(record);
    outbox box(2);
    long long t = 100000;
    queue_output(box, "abcd", 4, t);  // 2 dropped; the first report is due
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0].first, line_event::output_dropped);
    EXPECT_EQ(reported[0].second, "2 bytes, the oldest first");

    queue_output(box, "ef", 2, t + 1);  // 2 more, within the interval: held
    EXPECT_EQ(reported.size(), 1u);
    // The interval is over at exactly this time. The report adds the 2 bytes held back to the 1
    // lost now.
    queue_output(box, "g", 1, t + dropped_report_interval_ms);  // 1 more; the interval passed
    ASSERT_EQ(reported.size(), 2u);
    EXPECT_EQ(reported[1].second, "3 bytes, the oldest first");

    queue_output(box, "hi", 2, t + dropped_report_interval_ms + 1);
    // Only 2 ms after the last report, so it is the final argument that lets this one through.
    report_dropped_output(box, t + dropped_report_interval_ms + 2, true);
    ASSERT_EQ(reported.size(), 3u);
    EXPECT_EQ(reported[2].second, "2 bytes, the oldest first");
    report_dropped_output(box, t + 3 * dropped_report_interval_ms, true);
    EXPECT_EQ(reported.size(), 3u) << "nothing dropped, nothing reported";
    EXPECT_EQ(take_outbox(box), "hi");
    set_line_event_hook(nullptr);
}

}  // namespace
