// The link's lines on their way to the wire, a character at a time.
//
// A line sent with a Sending Delay goes out one character per pause: a
// character, then at least the pause before the next one (the last one's
// pause too, before the next line's first).  Instead of sleeping through
// the pauses, the link queues the line here and sends each character when
// its time has come, so that between two characters it reads the line, the
// keys and the teleconference.  Lines queue in the order they were given;
// a line sent without a pause while others wait goes behind them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

class paced_output {
public:
    // Puts bytes behind what waits, to go out pause_ms apart.
    void queue(const char* bytes, std::size_t count, std::uint8_t pause_ms);
    // Sends every character whose time has come by now_ms (the monotonic
    // clock) through send, one call a character; returns how many went.
    template <class Send>
    std::size_t send_due(long long now_ms, Send&& send) {
        std::size_t sent = 0;
        while (!waiting_.empty() && now_ms >= due_ms_) {
            char c = waiting_.front().bytes[waiting_.front().sent++];
            std::uint8_t pause = waiting_.front().pause_ms;
            if (waiting_.front().sent == waiting_.front().bytes.size()) waiting_.pop_front();
            --bytes_;
            send(c);
            ++sent;
            due_ms_ = now_ms + pause;
        }
        return sent;
    }
    // Milliseconds until the next character is due (0 when one is due now),
    // -1 when nothing waits.
    int milliseconds_until_due(long long now_ms) const;
    // Lines waiting (a line partly sent counts).
    std::size_t lines() const { return waiting_.size(); }
    std::size_t bytes() const { return bytes_; }
    bool empty() const { return waiting_.empty(); }
    // Whether the line at the front has begun to go out, and the time its
    // rest takes.
    bool front_started() const { return !waiting_.empty() && waiting_.front().sent > 0; }
    long long front_rest_ms() const;
    // Forgets everything that waits, but the rest of the front line when
    // keep_front; returns how many bytes were forgotten.
    std::size_t discard(bool keep_front);

private:
    struct line {
        std::string bytes;
        std::size_t sent = 0;
        std::uint8_t pause_ms = 0;
    };
    std::deque<line> waiting_;
    std::size_t bytes_ = 0;
    long long due_ms_ = 0;  // the earliest time for the next character
};
