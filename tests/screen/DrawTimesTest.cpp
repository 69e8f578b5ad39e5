/*
 * Checks the summary of draw times: seconds go in, in any order, and the frame count, two
 * percentiles and the maximum come out, the times in milliseconds.
 */
#include "screen/DrawTimes.h"

#include <gtest/gtest.h>

namespace {

TEST(DrawTimes, NearestRankPercentilesInMilliseconds)
{
    struct Case {
        std::vector<double> seconds;
        double p50, p99, max;
    };
    std::vector<double> hundred;
    for (int i = 100; i >= 1; --i)
        hundred.push_back(i / 1000.0); // 100 ms down to 1 ms, unsorted on purpose
    // Nearest rank picks a real sample: of four, p50 is number ceil(0.5 * 4) = 2, so 2 ms, and p99
    // is number ceil(3.96) = 4, so 4 ms. No samples give zeros.
    const Case cases[] = {
        {{}, 0, 0, 0},
        {{0.002}, 2, 2, 2},
        {{0.004, 0.001, 0.003, 0.002}, 2, 4, 4},
        {hundred, 50, 99, 100},
    };
    for (const Case& c : cases) {
        const auto times = PreUpdateScreen::SummariseDrawTimes(c.seconds);
        EXPECT_EQ(times.frames, c.seconds.size());
        EXPECT_DOUBLE_EQ(times.p50, c.p50) << c.seconds.size() << " frames";
        EXPECT_DOUBLE_EQ(times.p99, c.p99) << c.seconds.size() << " frames";
        EXPECT_DOUBLE_EQ(times.max, c.max) << c.seconds.size() << " frames";
    }
}

} // namespace
