/*
 * Sorts its own copy of the frame durations and reads nearest-rank percentiles from it, in
 * milliseconds.
 */
#include "screen/DrawTimes.h"

#include <algorithm>
#include <cmath>

namespace PreUpdateScreen {

DrawTimes SummariseDrawTimes(std::vector<double> seconds)
{
    DrawTimes times;
    times.frames = seconds.size();
    if (seconds.empty())
        return times;
    std::sort(seconds.begin(), seconds.end());
    // Of 10 frames, 50 takes rank 5 and 99 takes ceil(9.9) = 10, the slowest.
    const auto rank = [&](double percent) {
        const auto at = static_cast<std::size_t>(std::ceil(percent / 100.0 * static_cast<double>(seconds.size())));
        return seconds[std::clamp<std::size_t>(at, 1, seconds.size()) - 1] * 1000.0;
    };
    times.p50 = rank(50);
    times.p99 = rank(99);
    times.max = seconds.back() * 1000.0;
    return times;
}

} // namespace PreUpdateScreen
