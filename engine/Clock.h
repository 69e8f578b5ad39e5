#pragma once

#include "engine/FrameWake.h"

#include <chrono>

namespace EngineHost {

// Where frame durations come from: a manual clock stepped by tests, or the real clock.
class Clock {
public:
    virtual ~Clock() = default;
    // Seconds since the clock started.
    virtual double Now() = 0;
    // A manual clock moves only when told to; nothing can wait on it for real time.
    virtual bool isManual() const { return false; }
    // The frame loop between frames: `seconds` of real time, cut short by a wake.
    virtual void WaitForNextFrame(double seconds, FrameWake& wake)
    {
        wake.WaitUntil(std::chrono::steady_clock::now() +
            std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds)));
    }
};

class ManualClock final : public Clock {
public:
    double Now() override { return m_now; }
    bool isManual() const override { return true; }
    void Advance(double seconds) { m_now += seconds; }

private:
    double m_now = 0;
};

class RealClock final : public Clock {
public:
    double Now() override { return std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count(); }

private:
    std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
};

} // namespace EngineHost
