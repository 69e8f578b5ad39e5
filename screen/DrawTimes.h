#pragma once

#include <cstddef>
#include <vector>

namespace PreUpdateScreen {

// How long frames took to draw: nearest-rank percentiles, in milliseconds.
struct DrawTimes {
    std::size_t frames = 0;
    double p50 = 0;
    double p99 = 0;
    double max = 0;
};

// Of per-frame durations in seconds; all zero for none.
DrawTimes SummariseDrawTimes(std::vector<double> seconds);

} // namespace PreUpdateScreen
