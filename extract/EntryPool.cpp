/*
 * Writes planned entries on several threads while a job thread follows them through WaitBeyond.
 * Workers take indexes in ascending order, wait for the earlier entries they depend on, and
 * publish their steps through Update. m_lock guards the progress, the next index and the wait
 * bookkeeping, and m_changed wakes both kinds of waiter. An entry waits only for lower indexes,
 * which are already taken, so workers cannot block each other in a circle.
 */
#include "extract/EntryPool.h"

#include "engine/ThreadName.h"
#include "extract/EntryOrder.h"

namespace Tessera::GameAssets {
namespace {

std::vector<std::vector<std::size_t>> WaitsOf(const std::vector<EntryPlan>& plans)
{
    std::vector<EntryFootprint> footprints;
    footprints.reserve(plans.size());
    for (const EntryPlan& plan : plans) {
        // A refused entry writes nothing and is in nobody's way.
        footprints.push_back(
            !plan.refusal.empty() ? EntryFootprint{{}, true} : EntryFootprint{plan.target, plan.entry.isDirectory});
    }
    return EarlierEntriesToWaitFor(footprints);
}

} // namespace

// Tells the pool how far a thread's entry has got.
class EntryPool::Report final : public EntryReport {
public:
    Report(EntryPool& pool, std::size_t index)
        : m_pool(pool)
        , m_index(index)
    {
    }
    void Started() override
    {
        m_pool.Update(m_index, [](Progress& progress) { progress.started = true; });
    }
    void Counted(std::uint64_t total) override
    {
        m_pool.Update(m_index, [total](Progress& progress) { progress.counted = total; });
    }
    void Ended() override
    {
        // Ended is not done: waiting workers look at `done`, which Work sets after Write has
        // returned.
        m_pool.Update(m_index, [](Progress& progress) { progress.ended = true; });
    }

private:
    EntryPool& m_pool;
    std::size_t m_index;
};

EntryPool::EntryPool(const std::vector<EntryPlan>& plans, int threads, ArchiveOpener openArchive,
    Common::Durability durability, std::stop_token stop)
    : m_plans(plans)
    , m_waits(WaitsOf(plans))
    , m_openArchive(std::move(openArchive))
    , m_durability(durability)
    , m_progress(plans.size())
    , m_jobStop(std::move(stop), [this] { m_stopSource.request_stop(); })
{
    // Threads start in the body, once every member they use is built.
    for (int thread = 0; thread < threads; ++thread)
        m_threads.emplace_back([this, token = m_stopSource.get_token()] { Work(token); });
}

EntryPool::~EntryPool()
{
    // Stopping first wakes workers that are waiting, so the join does not hang on them.
    m_stopSource.request_stop();
    m_threads.clear(); // joins
}

EntryPool::Progress EntryPool::WaitBeyond(std::size_t index, const Progress& seen)
{
    std::unique_lock lock(m_lock);
    // Only one index is watched at a time, so one thread at a time may call this.
    m_watched = index;
    // The wait returns the predicate's value, so progress that is already new is delivered even
    // after a stop.
    const bool moved = m_changed.wait(lock, m_stopSource.get_token(), [&] { return m_progress[index] != seen; });
    if (!moved)
        throw ExtractStopped{};
    // The failure goes to the job thread alone: the main thread, which receives it last, is then
    // the one that releases it.
    Progress progress = m_progress[index];
    m_progress[index].failure = nullptr;
    return progress;
}

void EntryPool::Update(std::size_t index, const std::function<void(Progress&)>& change)
{
    bool wake = false;
    {
        std::lock_guard lock(m_lock);
        Progress& progress = m_progress[index];
        change(progress);
        // Both values are read under the lock, so a waiter has either seen this change or is
        // counted here. Counting progress on an unwatched entry wakes nobody.
        wake = index == m_watched || (progress.done && m_waitingWorkers > 0);
    }
    if (wake)
        m_changed.notify_all();
}

void EntryPool::Work(std::stop_token stop)
{
    EngineHost::NameThisThread("extract-pool");
    std::optional<EngineHost::ZipArchive> archive;
    std::string unreadable;
    try {
        // Each worker opens its own archive, because one archive serves one thread at a time.
        archive.emplace(m_openArchive());
    } catch (const std::exception& error) {
        // The job thread has read this archive; if this thread cannot, its entries say why.
        unreadable = error.what();
    }
    std::optional<EntryWriter> writer;
    if (archive)
        writer.emplace(*archive, stop, EntryWriter::Inflate::WholeWhenSmall, m_durability, &m_folderLock);
    while (!stop.stop_requested()) {
        std::size_t index = 0;
        {
            std::lock_guard lock(m_lock);
            if (m_next == m_plans.size())
                return;
            // Taking indexes in ascending order is what guarantees that every entry waited for
            // already has a worker.
            index = m_next++;
        }
        if (!WaitForEarlierEntries(index, stop))
            return;
        std::exception_ptr failure;
        Report report(*this, index);
        try {
            failure = writer ? writer->Write(m_plans[index], report)
                             : std::make_exception_ptr(EngineHost::ZipArchiveError(unreadable));
        } catch (const ExtractStopped&) {
            return;
        }
        // `done` and the failure are set under one lock, so a reader never sees one without the
        // other. A failed entry also counts as done and releases those waiting for it.
        Update(index, [&failure](Progress& progress) {
            progress.done = true;
            progress.failure = std::move(failure);
        });
    }
}

bool EntryPool::WaitForEarlierEntries(std::size_t index, std::stop_token stop)
{
    // m_waits is complete before the threads start and is only read afterwards, so it needs no
    // lock.
    if (m_waits[index].empty())
        return true;
    std::unique_lock lock(m_lock);
    ++m_waitingWorkers;
    const bool ready = m_changed.wait(lock, stop, [&] {
        for (const std::size_t earlier : m_waits[index]) {
            if (!m_progress[earlier].done)
                return false;
        }
        return true;
    });
    --m_waitingWorkers;
    return ready;
}

} // namespace Tessera::GameAssets
