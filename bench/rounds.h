// Two sides of a benchmark run alternately, A B A B ..., for a number of
// rounds; every round times a batch of each side, and the report gives the
// median of each side, the median of the per-round ratios and their spread
// (lowest to highest).  Each run of a side is preceded by its reset, outside
// the timed part, which puts back what the run changed.
//
// A report row:
//
//   <what>  median <A> ns  <floor name> <B> ns  ratio <r> (<lo>-<hi>, <n> rounds)  goal <goal>  <verdict>
//
// where the verdict is met, missed or - (a figure without a goal of its own).
// bench/run_all.sh reads these rows.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace rounds {

struct side {
    std::function<void()> reset;
    std::function<void()> op;
};

struct figure {
    double a_ns, b_ns, ratio, lowest, highest;
    int rounds;
};

inline double batch_mean_ns(const side& s, int n) {
    using clock_type = std::chrono::steady_clock;
    clock_type::duration total{};
    for (int i = 0; i < n; ++i) {
        s.reset();
        auto start = clock_type::now();
        s.op();
        total += clock_type::now() - start;
    }
    return std::chrono::duration<double, std::nano>(total).count() / n;
}

inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Runs a and b alternately, a batch of each per round; a batch lasts about
// 5 ms (at least one run), so that a round is long against the clock and
// short against the machine's changes of pace.
inline figure compare(const side& a, const side& b, int rounds) {
    batch_mean_ns(a, 1);  // warms the caches and the files
    batch_mean_ns(b, 1);
    double one = std::max(batch_mean_ns(a, 1), batch_mean_ns(b, 1));
    int n = std::clamp(static_cast<int>(5e6 / std::max(one, 1.0)), 1, 2000);
    std::vector<double> as, bs, ratios;
    for (int r = 0; r < rounds; ++r) {
        double ta = batch_mean_ns(a, n);
        double tb = batch_mean_ns(b, n);
        as.push_back(ta);
        bs.push_back(tb);
        ratios.push_back(ta / tb);
    }
    return {median(as), median(bs), median(ratios), *std::min_element(ratios.begin(), ratios.end()),
            *std::max_element(ratios.begin(), ratios.end()), rounds};
}

// goal 0: a figure without a goal of its own.
inline void report(const std::string& what, const figure& f, const char* floor_name, double goal,
                   std::FILE* to = stdout) {
    char goal_text[32] = "-";
    if (goal > 0) std::snprintf(goal_text, sizeof goal_text, "<= %.2f", goal);
    const char* verdict = goal <= 0 ? "-" : f.ratio <= goal ? "met" : "missed";
    std::fprintf(to, "%-52s median %11.0f ns  %s %11.0f ns  ratio %.2f (%.2f-%.2f, %d rounds)  goal %s  %s\n",
                 what.c_str(), f.a_ns, floor_name, f.b_ns, f.ratio, f.lowest, f.highest, f.rounds,
                 goal_text, verdict);
    std::fflush(to);
}

}  // namespace rounds
