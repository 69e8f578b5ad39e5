#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace PreUpdateHost {

// What the frame steps of a launch cost on the main thread.
struct FrameFigures {
    std::size_t frames = 0;
    double p50Ms = 0;
    double p99Ms = 0;
    double maxMs = 0;
    std::size_t slowFrames = 0; // steps over one frame at 60 fps
    std::string longestPhase; // where the longest step happened, and when (seconds since the launch began)
    double longestAt = 0;
};

// The duration of every frame step of a launch, with the phase and moment of the longest.
class FrameTimes {
public:
    // One frame at 60 fps: a step longer than this is a frame the player sees missed.
    static constexpr double kSlowSeconds = 1.0 / 60.0;

    // Returns whether the step was slow.
    bool Record(double stepSeconds, const std::string& phase, double moment);
    FrameFigures Figures() const;

private:
    std::vector<float> m_steps; // seconds
    std::size_t m_slow = 0;
    double m_longest = -1;
    std::string m_longestPhase;
    double m_longestAt = 0;
};

} // namespace PreUpdateHost
