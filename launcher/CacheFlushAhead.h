#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>

namespace GamePreUpdate {

// How much of an update may land before the cache is flushed ahead of its end: whichever comes
// first. Zero files and zero bytes: never ahead.
struct FlushAheadSettings {
    std::int32_t files = 0;
    std::int64_t bytes = 0;
    bool enabled() const { return files > 0 || bytes > 0; }
};

// Flushes the cache's file system on a thread of its own while an update's files are still
// landing, whenever enough of them landed since the last flush began, so that the flush the
// local list waits for at the end finds only the last files' writes left. At most one flush at
// a time. It adds no promise: the update's own flush after its last file still covers every file.
class CacheFlushAhead {
public:
    using Flush = std::function<void(const std::filesystem::path& folder)>;

    // Main thread. Starts the thread; when none can be started, nothing is flushed ahead.
    CacheFlushAhead(Flush flush, std::filesystem::path folder, FlushAheadSettings every);
    // Stops as Stop does, then joins the thread.
    ~CacheFlushAhead();
    CacheFlushAhead(const CacheFlushAhead&) = delete;
    CacheFlushAhead& operator=(const CacheFlushAhead&) = delete;

    // Main thread: a file of `bytes` is in place in the cache.
    void Landed(std::int64_t bytes);
    // Any thread: no flush starts from now on; returns once the one in progress, if any, has
    // ended, so that the caller's own flush never runs beside one of these.
    void Stop();
    // Flushes begun so far, the failed ones included.
    std::int32_t FlushesStarted();

private:
    void Run(std::stop_token stop);
    bool Due() const; // under m_lock

    const Flush m_flush;
    const std::filesystem::path m_folder;
    const FlushAheadSettings m_every;
    std::mutex m_lock;
    std::condition_variable_any m_changed; // files landed, a flush ended, or stop
    std::int32_t m_filesSinceFlush = 0; // guarded by m_lock
    std::int64_t m_bytesSinceFlush = 0; // guarded by m_lock
    bool m_flushing = false; // guarded by m_lock
    bool m_stopped = false; // guarded by m_lock
    std::int32_t m_flushesStarted = 0; // guarded by m_lock
    std::jthread m_thread; // last: joined before the rest goes
};

} // namespace GamePreUpdate
