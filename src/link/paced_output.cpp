/*
 * Lines join at the back and discard drops them from the back too, so a partly sent front line is
 * the last to go.
 */
#include "link/paced_output.h"

void paced_output::queue(const char* bytes, std::size_t count, std::uint8_t pause_ms) {
    if (count == 0) return;
    waiting_.push_back(line{std::string(bytes, count), 0, pause_ms});
    bytes_ += count;
}

int paced_output::milliseconds_until_due(long long now_ms) const {
    if (waiting_.empty()) return -1;
    return due_ms_ <= now_ms ? 0 : static_cast<int>(due_ms_ - now_ms);
}

long long paced_output::front_rest_ms() const {
    if (waiting_.empty()) return 0;
    const line& front = waiting_.front();
    return static_cast<long long>(front.bytes.size() - front.sent) * front.pause_ms;
}

std::size_t paced_output::discard(bool keep_front) {
    std::size_t kept = keep_front && !waiting_.empty() ? 1 : 0;
    std::size_t forgotten = 0;
    while (waiting_.size() > kept) {
        // Characters already sent left bytes_ when they went, so the unsent rest alone counts: a
        // 10-byte line with 4 sent adds 6.
        const line& last = waiting_.back();
        forgotten += last.bytes.size() - last.sent;
        waiting_.pop_back();
    }
    bytes_ -= forgotten;
    return forgotten;
}
