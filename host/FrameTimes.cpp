/*
 * Stores the length of each frame step and keeps the longest step and the slow count up to date as
 * steps arrive, so that only the percentiles are left to work out when the figures are asked for.
 */
#include "host/FrameTimes.h"

#include <algorithm>
#include <cmath>

namespace PreUpdateHost {

namespace {

// The nearest-rank percentile of sorted values.
double Percentile(const std::vector<float>& sorted, double percent)
{
    // With 10 values, the 99th percentile has rank ceil(9.9) = 10, the last one. The list must not
    // be empty, which Figures ensures by returning early.
    const auto rank = static_cast<std::size_t>(std::ceil(percent / 100.0 * static_cast<double>(sorted.size())));
    return sorted[std::clamp<std::size_t>(rank, 1, sorted.size()) - 1];
}

} // namespace

bool FrameTimes::Record(double stepSeconds, const std::string& phase, double moment)
{
    m_steps.push_back(static_cast<float>(stepSeconds));
    // The longest starts at -1, so even a first step of zero length sets the phase and moment.
    if (stepSeconds > m_longest) {
        m_longest = stepSeconds;
        m_longestPhase = phase;
        m_longestAt = moment;
    }
    const bool slow = stepSeconds > kSlowSeconds;
    m_slow += slow ? 1 : 0;
    return slow;
}

FrameFigures FrameTimes::Figures() const
{
    FrameFigures figures;
    figures.frames = m_steps.size();
    if (m_steps.empty())
        return figures;
    std::vector<float> sorted = m_steps;
    std::sort(sorted.begin(), sorted.end());
    figures.p50Ms = Percentile(sorted, 50) * 1000.0;
    figures.p99Ms = Percentile(sorted, 99) * 1000.0;
    figures.maxMs = m_longest * 1000.0;
    figures.slowFrames = m_slow;
    figures.longestPhase = m_longestPhase;
    figures.longestAt = m_longestAt;
    return figures;
}

} // namespace PreUpdateHost
