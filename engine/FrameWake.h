#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace EngineHost {

// Brings the next frame forward: the frame loop waits between frames until the next one is due
// or until another thread says that something the frames wait for has ended (a worker's result,
// the last of a batch of downloads). A phase that waits for such work then goes on at once, not
// a frame interval later; with nobody waking it the loop keeps its pace. Any thread may wake it.
class FrameWake {
public:
    void Wake();
    // The frame loop, between frames: until `deadline` or a wake, whichever comes first; true
    // when woken. The wake is taken: the next wait waits again.
    bool WaitUntil(std::chrono::steady_clock::time_point deadline);
    // A wake not yet taken by a wait (or by TakeWake).
    bool pending() const;
    // Takes a pending wake without waiting; true when there was one. For a loop of its own.
    bool TakeWake();

private:
    mutable std::mutex m_lock;
    std::condition_variable m_woken;
    bool m_pending = false; // guarded by m_lock
};

} // namespace EngineHost
