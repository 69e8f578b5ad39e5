/*
 * Keeps one flag under a mutex, so several wakes before a wait count as one.
 */
#include "engine/FrameWake.h"

namespace EngineHost {

void FrameWake::Wake()
{
    {
        std::lock_guard lock(m_lock);
        m_pending = true;
    }
    m_woken.notify_one();
}

bool FrameWake::WaitUntil(std::chrono::steady_clock::time_point deadline)
{
    std::unique_lock lock(m_lock);
    // The predicate makes a wake sent before the wait return at once and ignores spurious wakeups.
    const bool woken = m_woken.wait_until(lock, deadline, [this] { return m_pending; });
    m_pending = false;
    return woken;
}

bool FrameWake::pending() const
{
    std::lock_guard lock(m_lock);
    return m_pending;
}

bool FrameWake::TakeWake()
{
    std::lock_guard lock(m_lock);
    const bool was = m_pending;
    m_pending = false;
    return was;
}

} // namespace EngineHost
