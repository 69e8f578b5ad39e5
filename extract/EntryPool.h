#pragma once

#include "common/ReplaceFile.h"
#include "extract/EntryWriter.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

namespace Tessera::GameAssets {

// Threads that write the entries of one whole-archive job ahead of the job thread, which hands
// each entry's outcome on in archive order. Threads take entries in archive order; an entry that
// shares a target or a folder path with an earlier one (EarlierEntriesToWaitFor) waits until
// that one is written. Each thread reads through an archive of its own.
class EntryPool {
public:
    // How far one entry has got; `done` last, with `failure` null when the entry is in place.
    struct Progress {
        bool started = false;
        std::uint64_t counted = 0;
        bool ended = false;
        bool done = false;
        std::exception_ptr failure;

        bool operator==(const Progress& other) const = default;
    };
    using ArchiveOpener = std::function<EngineHost::ZipArchive()>;

    // Starts `threads` threads on `plans`, which must outlive the pool. A stop asked on `stop`
    // reaches every thread.
    EntryPool(const std::vector<EntryPlan>& plans, int threads, ArchiveOpener openArchive,
        Common::Durability durability, std::stop_token stop);
    // Stops the threads at their next piece and joins them.
    ~EntryPool();
    EntryPool(const EntryPool&) = delete;
    EntryPool& operator=(const EntryPool&) = delete;

    // Job thread: waits until entry `index` has got further than `seen` and returns where it
    // is; a failure is handed over once, with `done`. Throws ExtractStopped when the job is
    // asked to stop.
    Progress WaitBeyond(std::size_t index, const Progress& seen);

private:
    class Report;

    void Work(std::stop_token stop);
    bool WaitForEarlierEntries(std::size_t index, std::stop_token stop);
    void Update(std::size_t index, const std::function<void(Progress&)>& change);

    const std::vector<EntryPlan>& m_plans;
    const std::vector<std::vector<std::size_t>> m_waits; // per entry, the earlier ones it waits for
    ArchiveOpener m_openArchive;
    const Common::Durability m_durability;

    std::mutex m_folderLock; // shared by the threads' writers
    std::mutex m_lock;
    std::condition_variable_any m_changed; // the entry the job thread waits for, or one that is done
    std::vector<Progress> m_progress; // guarded by m_lock
    std::size_t m_next = 0; // guarded by m_lock: the next entry to take
    std::size_t m_watched = 0; // guarded by m_lock: the entry the job thread waits for
    int m_waitingWorkers = 0; // guarded by m_lock: threads waiting for earlier entries

    std::stop_source m_stopSource;
    std::stop_callback<std::function<void()>> m_jobStop;
    std::vector<std::jthread> m_threads; // last: they stop and are joined before the rest goes
};

} // namespace Tessera::GameAssets
