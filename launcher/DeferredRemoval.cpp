/*
 * Deletes files one at a time on a worker thread that the first Remove starts, fed by a queue
 * under m_lock. Serve takes a path, unlocks for the disk work, then relocks to update the count
 * that WaitUntilIdle watches.
 */
#include "launcher/DeferredRemoval.h"

#include "engine/ThreadName.h"

#include <system_error>

namespace GamePreUpdate {

DeferredRemoval::DeferredRemoval(const char* threadName)
    : m_threadName(threadName)
{
}

DeferredRemoval::~DeferredRemoval() { Stop(); }

void DeferredRemoval::Stop()
{
    {
        // The lock is dropped before the join: Serve must retake it to finish a removal, so
        // joining under it would deadlock.
        std::lock_guard lock(m_lock);
        m_stopped = true;
    }
    m_idle.notify_all();
    if (m_thread.joinable()) {
        m_thread.request_stop();
        m_thread.join();
    }
}

void DeferredRemoval::Remove(std::filesystem::path path)
{
    {
        std::lock_guard lock(m_lock);
        if (m_stopped)
            return;
        if (!m_thread.joinable()) {
            try {
                m_thread = std::jthread([this](std::stop_token stop) {
                    EngineHost::NameThisThread(m_threadName);
                    Serve(stop);
                });
            } catch (const std::system_error&) {
            }
        }
        // False here means the thread could not be created; path has not been moved from, so the
        // removal below can use it.
        if (m_thread.joinable()) {
            m_paths.push_back(std::move(path));
            m_queued.notify_one();
            return;
        }
    }
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

void DeferredRemoval::WaitUntilIdle()
{
    std::unique_lock lock(m_lock);
    m_idle.wait(lock, [this] { return IdleOrStopped(); });
}

void DeferredRemoval::Serve(std::stop_token stop)
{
    std::unique_lock lock(m_lock);
    // The wait returns the predicate, so it yields true after a stop request while paths are
    // queued; the second test ends the loop then.
    while (m_queued.wait(lock, stop, [this] { return !m_paths.empty(); }) && !stop.stop_requested()) {
        const std::filesystem::path path = std::move(m_paths.front());
        m_paths.pop_front();
        // Counted before unlocking, so that an emptied queue does not pass for idle during the
        // removal.
        ++m_removing;
        lock.unlock();
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
        lock.lock();
        --m_removing;
        if (IdleOrStopped())
            m_idle.notify_all();
    }
}

} // namespace GamePreUpdate
