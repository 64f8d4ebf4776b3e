// The 18.2 Hz tick counter and waits.
#include "platform/clock.h"

#include <gtest/gtest.h>

#include <ctime>

namespace {

double seconds_now() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

TEST(Clock, TicksCountEighteenPointTwoASecond) {
    std::int32_t first = tick_count();
    double start = seconds_now();
    sleep_milliseconds(550);
    std::int32_t ticks = tick_count() - first;
    double elapsed = seconds_now() - start;
    // The count follows the clock: elapsed seconds x 18.2, give or take the
    // tick in progress at either end.
    EXPECT_NEAR(ticks, elapsed * 18.2, 1.01);
    EXPECT_GE(elapsed, 0.55);
}

TEST(Clock, NextTickBeginsWithinTheComputedWait) {
    for (int i = 0; i < 5; ++i) {
        int ms = milliseconds_to_next_tick();
        EXPECT_GE(ms, 1);
        EXPECT_LE(ms, 55);
        std::int32_t before = tick_count();
        sleep_milliseconds(static_cast<unsigned>(ms));
        EXPECT_GT(tick_count(), before);
    }
}

TEST(Clock, ZeroSleepReturnsAtOnce) {
    double start = seconds_now();
    sleep_milliseconds(0);
    EXPECT_LT(seconds_now() - start, 0.05);
}

}  // namespace
