#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <mutex>
#include <stop_token>
#include <thread>

namespace GamePreUpdate {

// Removes files on a thread of its own, so that the thread that is done with a file goes on at
// once. Freeing a file's blocks can wait on the disk: a file system mounted with online discard
// trims them before unlink returns, about 9 ms a file on a virtual disk. Stop (or destruction)
// ends the thread after the removal under way; what is still queued stays where it is, for the
// sweep of the folder at the next update.
class DeferredRemoval {
public:
    // `threadName`: at most 15 characters. The thread starts with the first removal.
    explicit DeferredRemoval(const char* threadName);
    ~DeferredRemoval();
    DeferredRemoval(const DeferredRemoval&) = delete;
    DeferredRemoval& operator=(const DeferredRemoval&) = delete;

    // Any thread. When no thread can be started, the file is removed here and now; once stopped,
    // it is left where it is.
    void Remove(std::filesystem::path path);
    // Any thread but the removal's: blocks until nothing is queued nor being removed, or until
    // the removal is stopped.
    void WaitUntilIdle();
    // Not from the removal's own thread; once is enough, more is harmless.
    void Stop();

private:
    void Serve(std::stop_token stop);
    bool IdleOrStopped() const { return m_stopped || (m_paths.empty() && m_removing == 0); }

    const char* m_threadName;
    std::mutex m_lock;
    std::condition_variable_any m_queued; // a path added
    std::condition_variable m_idle; // the last removal done, or the removal stopped
    std::deque<std::filesystem::path> m_paths; // guarded by m_lock
    std::size_t m_removing = 0; // guarded by m_lock: taken from m_paths, not yet removed
    bool m_stopped = false; // guarded by m_lock
    std::jthread m_thread; // started under m_lock, joined by Stop; last: joined before the rest goes
};

} // namespace GamePreUpdate
