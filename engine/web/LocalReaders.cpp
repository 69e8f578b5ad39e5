/*
 * Performs local reads and package openings on a fixed set of worker threads. Submit queues a job
 * with its deadline and cancel flag, a worker picks it up in Run and carries it out in Perform,
 * and the result waits until TakeFinished collects it. One lock guards the queue, the cancel flags
 * by id and the finished results, but is not held while a job is performed.
 */
#include "engine/web/LocalReaders.h"

#include "engine/TakeAll.h"
#include "engine/web/AssetPackage.h"
#include "engine/web/LocalRead.h"

namespace EngineHost {

LocalReaders::LocalReaders()
{
    for (int i = 0; i < kThreads; ++i)
        m_threads.emplace_back([this](std::stop_token stop) { Run(stop); });
}

LocalReaders::~LocalReaders()
{
    // Every thread is told to stop before the first is joined, so they wind down together rather
    // than one after another.
    for (auto& thread : m_threads)
        thread.request_stop(); // wakes the waits and stops the reads in progress
    m_threads.clear(); // joins
}

void LocalReaders::Submit(LocalReadJob job)
{
    Pending pending;
    // The clock starts at submission, so time spent in the queue counts towards the timeout. A
    // timeout of 0 means no deadline.
    pending.deadline = job.timeout.count() > 0 ? std::chrono::steady_clock::now() + job.timeout
                                               : std::chrono::steady_clock::time_point::max();
    pending.cancelled = std::make_shared<std::atomic<bool>>(false);
    {
        std::lock_guard lock(m_lock);
        // The flag is shared with the queued job, so Cancel still reaches it after a worker has
        // taken the job. The id is read before the job is moved away below.
        m_jobs[job.id] = pending.cancelled;
        pending.job = std::move(job);
        m_queue.push_back(std::move(pending));
    }
    m_workArrived.notify_one();
}

void LocalReaders::Cancel(std::uint64_t id)
{
    std::lock_guard lock(m_lock);
    const auto found = m_jobs.find(id);
    if (found == m_jobs.end())
        return;
    // A queued job stays in the queue until a worker sees the flag and skips it. An unknown id, or
    // one whose result is already published, changes nothing.
    found->second->store(true);
    m_jobs.erase(found);
}

std::deque<WebTransferResult> LocalReaders::TakeFinished() { return TakeAll(m_lock, m_finished); }

void LocalReaders::Run(std::stop_token stop)
{
    for (;;) {
        Pending pending;
        {
            std::unique_lock lock(m_lock);
            if (!m_workArrived.wait(lock, stop, [this] { return !m_queue.empty(); }))
                return; // stop requested
            pending = std::move(m_queue.front());
            m_queue.pop_front();
        }
        // The wait also succeeds when a stop is requested while jobs are queued; without this
        // check another job would start during shutdown.
        if (stop.stop_requested())
            return;
        if (pending.cancelled->load())
            continue;
        WebResponse response = Perform(pending, stop);
        // Cancel takes the same lock, so it either sets the flag before this check and the result
        // is dropped, or finds the id gone after publication.
        std::lock_guard lock(m_lock);
        // A job cancelled meanwhile, or stopped with the pool, publishes nothing.
        if (pending.cancelled->load() || stop.stop_requested())
            continue;
        m_jobs.erase(pending.job.id);
        m_finished.push_back({pending.job.id, std::move(response)});
    }
}

WebResponse LocalReaders::Perform(Pending& pending, std::stop_token stop)
{
    LocalReadJob& job = pending.job;
    WebResponse response;
    if (job.hasFetchedBody) {
        response.body = std::move(job.fetchedBody);
    } else {
        LocalReadControl control;
        control.maximumBytes = job.maximumBytes;
        control.progress = job.progress.get();
        control.stopped = [&] {
            return stop.stop_requested() || pending.cancelled->load() ||
                std::chrono::steady_clock::now() >= pending.deadline;
        };
        control.stopReason = [&] {
            // Asked first, so a job both cancelled and past its deadline reports the cancellation.
            if (stop.stop_requested() || pending.cancelled->load())
                return std::string("the request was cancelled");
            return "the request timed out after " + std::to_string(job.timeout.count()) + " ms";
        };
        response = ReadLocalAddress(job.address, control);
    }
    // A failed read skips the opening and keeps its own error text.
    if (job.opensPackage && response.error.empty()) {
        try {
            response.package = AssetPackage::LoadFromMemory(std::move(response.body));
        } catch (const std::exception& error) {
            // Not a package, or no memory for one: a failed request, never an escape from the thread.
            response.error = error.what();
        }
        // The bytes were handed to the package, and a moved-from vector has no guaranteed content,
        // so it is emptied explicitly.
        response.body.clear();
    }
    // A stopped job's progress stays where it stopped.
    if (job.progress && !stop.stop_requested() && !pending.cancelled->load())
        job.progress->store(1.0f);
    return response;
}

} // namespace EngineHost
