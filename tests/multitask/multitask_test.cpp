// Multitasker detection and giving time away while the link idles.
#include "multitask/multitask.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <time.h>

#include "console/console.h"

namespace {

double seconds(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

TEST(Multitask, NoEnvironmentIsFoundOnThisHost) {
    multitasker_kind = 7;
    detect_multitasker();
    EXPECT_EQ(multitasker_kind, 0);
}

// Without a key the release sleeps out the rest of the tick (1/18.2 s at
// most) and uses next to no processor time meanwhile.
TEST(Multitask, ReleaseWaitsAtMostOneTickWithoutBurningTheProcessor) {
    clear_keys();
    double wall = seconds(CLOCK_MONOTONIC);
    double cpu = seconds(CLOCK_PROCESS_CPUTIME_ID);
    for (int i = 0; i < 20; ++i) release_time_slice();
    double wall_spent = seconds(CLOCK_MONOTONIC) - wall;
    double cpu_spent = seconds(CLOCK_PROCESS_CPUTIME_ID) - cpu;
    // Twenty releases fill about twenty ticks; none takes longer than one.
    EXPECT_GT(wall_spent, 0.5);
    EXPECT_LT(wall_spent, 20 * 0.055 + 0.5);
    EXPECT_LT(cpu_spent, wall_spent / 4);
}

TEST(Multitask, AWaitingKeyEndsTheReleaseAtOnce) {
    clear_keys();
    feed_keys("a");
    double wall = seconds(CLOCK_MONOTONIC);
    for (int i = 0; i < 20; ++i) release_time_slice();
    EXPECT_LT(seconds(CLOCK_MONOTONIC) - wall, 0.2);
    EXPECT_TRUE(key_pressed());
    EXPECT_EQ(read_char(), 'a');
}

}  // namespace
