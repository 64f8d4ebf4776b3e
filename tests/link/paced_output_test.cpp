/*
 * Drives a paced_output queue with made-up millisecond times, so no test has to wait. Each test
 * queues lines with a length and a pause, calls send_due at chosen times and compares what comes
 * out and when. The object remembers its last send between calls, so the times must go forward.
 */
#include "link/paced_output.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

// (time, character) for every character sent.
using sends = std::vector<std::pair<long long, char>>;

sends run_until(paced_output& out, long long from, long long to) {
    sends got;
    for (long long now = from; now <= to; ++now)
        out.send_due(now, [&](char c) { got.emplace_back(now, c); });
    return got;
}

TEST(PacedOutput, SpacesEveryCharacterByItsPauseAcrossLines) {
    paced_output out;
    out.queue("ab", 2, 6);
    out.queue("c", 1, 6);
    EXPECT_EQ(out.lines(), 2u);
    EXPECT_EQ(out.milliseconds_until_due(100), 0);
    sends got = run_until(out, 100, 200);
    EXPECT_EQ(got, (sends{{100, 'a'}, {106, 'b'}, {112, 'c'}}));
    EXPECT_TRUE(out.empty());
    // The last character's pause holds the next line back too.
    out.queue("d", 1, 6);
    // The 'c' went at 112 with a pause of 6, so 'd' is due at 118, 5 ms from 113.
    EXPECT_EQ(out.milliseconds_until_due(113), 5);
    EXPECT_EQ(run_until(out, 113, 130), (sends{{118, 'd'}}));
}

TEST(PacedOutput, ALateLookSendsOneCharacterAndKeepsThePauseAfterIt) {
    paced_output out;
    out.queue("xyz", 3, 5);
    EXPECT_EQ(run_until(out, 0, 0).size(), 1u);
    // Looked at only at 50: no burst, the pause counts from the send.
    EXPECT_EQ(run_until(out, 50, 50), (sends{{50, 'y'}}));
    EXPECT_EQ(out.milliseconds_until_due(52), 3);
}

TEST(PacedOutput, DiscardKeepsTheLineBegunWhenAsked) {
    struct row {
        bool begin;
        bool keep_front;
        std::size_t forgotten;
        std::size_t lines_left;
    };
    // The lines hold 3 and 6 characters. With the 'a' sent, keeping the front forgets only the
    // second line's 6, and dropping it forgets 2 + 6 = 8. A front not yet begun is also kept when
    // asked.
    for (row r : {row{true, true, 6, 1}, row{true, false, 8, 0}, row{false, true, 6, 1},
                  row{false, false, 9, 0}}) {
        SCOPED_TRACE(std::to_string(r.begin) + std::to_string(r.keep_front));
        paced_output out;
        out.queue("abc", 3, 4);
        out.queue("defghi", 6, 4);
        if (r.begin) run_until(out, 0, 0);
        EXPECT_EQ(out.front_started(), r.begin);
        EXPECT_EQ(out.discard(r.keep_front), r.forgotten);
        EXPECT_EQ(out.lines(), r.lines_left);
    }
}

}  // namespace
