#include "platform/clock.h"

#include <cerrno>
#include <ctime>

namespace {

constexpr long long nanoseconds_per_second = 1000000000LL;
// 18.2 ticks a second: one tick lasts 5e9 / 91 nanoseconds.
constexpr long long tick_numerator = 91;
constexpr long long tick_denominator = 5 * nanoseconds_per_second;

// The moment the counter started: the first reading of the clock.
long long counter_epoch() {
    static const long long epoch = monotonic_nanoseconds();
    return epoch;
}

long long elapsed_nanoseconds() {
    long long epoch = counter_epoch();
    return monotonic_nanoseconds() - epoch;
}

}  // namespace

std::int64_t monotonic_nanoseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * nanoseconds_per_second + now.tv_nsec;
}

std::int64_t monotonic_milliseconds() { return monotonic_nanoseconds() / 1000000; }

std::int32_t tick_count() {
    return static_cast<std::int32_t>(elapsed_nanoseconds() * tick_numerator / tick_denominator);
}

int milliseconds_to_next_tick() {
    long long elapsed = elapsed_nanoseconds();
    long long next_tick = elapsed * tick_numerator / tick_denominator + 1;
    // The first nanosecond of the next tick, rounded up so that waking at the
    // computed time lands inside it.
    long long next_start = (next_tick * tick_denominator + tick_numerator - 1) / tick_numerator;
    long long ms = (next_start - elapsed + 999999) / 1000000;
    if (ms < 1) ms = 1;
    if (ms > 55) ms = 55;
    return static_cast<int>(ms);
}

int milliseconds_until_tick(std::int32_t tick) {
    long long elapsed = elapsed_nanoseconds();
    long long start = (static_cast<long long>(tick) * tick_denominator + tick_numerator - 1) /
                      tick_numerator;
    if (start <= elapsed) return 0;
    long long ms = (start - elapsed + 999999) / 1000000;
    return ms > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(ms);
}

int refusal_pause_s(int refusals) {
    constexpr int first_s = 60, longest_s = 1800;
    int pause_s = first_s;
    for (int i = 1; i < refusals && pause_s < longest_s; ++i)
        pause_s = pause_s * 2 > longest_s ? longest_s : pause_s * 2;
    return pause_s;
}

void sleep_milliseconds(unsigned ms) {
    if (ms == 0) return;
    long long until = monotonic_nanoseconds() + static_cast<long long>(ms) * 1000000LL;
    timespec deadline{};
    deadline.tv_sec = static_cast<time_t>(until / nanoseconds_per_second);
    deadline.tv_nsec = static_cast<long>(until % nanoseconds_per_second);
    // An absolute deadline, so a signal that interrupts the sleep does not
    // make it longer or shorter.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
}
