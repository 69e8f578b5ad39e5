#include "launcher/PatchApplyQueue.h"

#include "delta/PatchApplier.h"
#include "delta/PatchError.h"
#include "engine/ThreadName.h"

#include <unistd.h>

#include <system_error>

namespace GamePreUpdate {

namespace {

// A name of its own in the work folder for each file made there, so that no earlier leftover is
// reused.
std::filesystem::path WorkPath(const std::filesystem::path& workFolder, const char* kind)
{
    static std::atomic<std::uint64_t> made{0};
    return workFolder / (kind + std::to_string(::getpid()) + "-" + std::to_string(made.fetch_add(1)) + ".part");
}

// The result takes the cached copy's name. The copy's blocks are freed by `removals`, not by the
// rename: a second name in the work folder keeps them until then. Without that name (a file
// system without hard links), the rename frees them itself.
void PutInPlace(const std::filesystem::path& result, const std::filesystem::path& cachedFile,
    const std::filesystem::path& workFolder, DeferredRemoval& removals)
{
    const std::filesystem::path retired = WorkPath(workFolder, "retired-");
    const bool kept = ::link(cachedFile.c_str(), retired.c_str()) == 0;
    std::error_code failed;
    std::filesystem::rename(result, cachedFile, failed);
    if (kept)
        removals.Remove(retired);
    if (failed) {
        std::error_code ignored;
        std::filesystem::remove(result, ignored);
        throw Tessera::Delta::PatchError(Tessera::Delta::PatchProblem::WriteFailed,
            "cannot put the result in place of " + cachedFile.string() + ": " + failed.message());
    }
}

} // namespace

PatchApplyOutcome ApplyDownloadedPatch(const PatchApplyJob& job, std::stop_token stop, DeferredRemoval& removals)
{
    PatchApplyOutcome outcome{.name = job.name, .failure = {}};
    std::error_code ignored;
    try {
        std::filesystem::create_directories(job.workFolder);
        const std::filesystem::path output = WorkPath(job.workFolder, "result-");
        std::optional<Tessera::Common::Sha256> hash;
        if (job.resultSha256)
            hash.emplace();
        Tessera::Delta::ApplyPatchFile(job.cachedFile, job.base, job.patchFile, job.result, job.settings, output,
            [&](std::span<const std::uint8_t> piece) {
                if (stop.stop_requested())
                    throw Tessera::Delta::PatchError(Tessera::Delta::PatchProblem::WriteFailed, "the launch is ending");
                if (hash)
                    hash->Update(piece);
            });
        if (hash && hash->Finish() != *job.resultSha256) {
            std::filesystem::remove(output, ignored);
            throw Tessera::Delta::PatchError(
                Tessera::Delta::PatchProblem::WrongResult, "the result's SHA-256 is not the signed one");
        }
        // The work folder is in the cache's file system: the rename puts the whole result in
        // place at once. Like a downloaded file, it reaches the disk with the update's one flush
        // of the file system, before the local list names it.
        PutInPlace(output, job.cachedFile, job.workFolder, removals);
    } catch (const Tessera::Delta::PatchError& error) {
        outcome.failure = std::string(Tessera::Delta::PatchProblemName(error.problem())) + ": " + error.what();
    } catch (const std::exception& error) {
        outcome.failure = error.what();
    }
    removals.Remove(job.patchFile);
    return outcome;
}

PatchApplyQueue::~PatchApplyQueue()
{
    for (std::jthread& thread : m_threads)
        thread.request_stop();
    m_changed.notify_all();
    m_threads.clear();
    m_removals->Stop();
}

void PatchApplyQueue::Add(PatchApplyJob job)
{
    {
        std::lock_guard lock(m_lock);
        m_jobs.push_back(std::move(job));
    }
    if (m_threads.size() < kThreads) {
        try {
            m_threads.emplace_back([this](std::stop_token stop) {
                EngineHost::NameThisThread("patch-apply");
                Serve(stop);
            });
        } catch (const std::system_error&) {
            if (m_threads.empty())
                throw; // the job stays queued for a later Add, or is dropped with the queue
        }
    }
    m_changed.notify_all();
}

std::vector<PatchApplyOutcome> PatchApplyQueue::TakeFinished()
{
    std::vector<PatchApplyOutcome> taken;
    std::lock_guard lock(m_lock);
    taken.swap(m_finished);
    m_finishedCount.store(0, std::memory_order_release);
    return taken;
}

void PatchApplyQueue::Serve(std::stop_token stop)
{
    for (;;) {
        PatchApplyJob job;
        {
            std::unique_lock lock(m_lock);
            if (!m_changed.wait(lock, stop, [this] { return !m_jobs.empty(); }))
                return;
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        PatchApplyOutcome outcome = ApplyDownloadedPatch(job, stop, *m_removals);
        {
            std::lock_guard lock(m_lock);
            if (!stop.stop_requested()) {
                m_finished.push_back(std::move(outcome));
                m_finishedCount.store(m_finished.size(), std::memory_order_release);
            }
        }
        if (stop.stop_requested())
            return;
    }
}

} // namespace GamePreUpdate
