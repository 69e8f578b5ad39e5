#include "launcher/PatchApplyQueue.h"

#include "delta/PatchApplier.h"
#include "delta/PatchError.h"
#include "engine/ThreadName.h"

#include <unistd.h>

#include <system_error>

namespace GamePreUpdate {

namespace {

// A name of its own in the work folder for each result, so that no earlier leftover is reused.
std::filesystem::path ResultPath(const std::filesystem::path& workFolder)
{
    static std::atomic<std::uint64_t> made{0};
    return workFolder / ("result-" + std::to_string(::getpid()) + "-" + std::to_string(made.fetch_add(1)) + ".part");
}

} // namespace

PatchApplyOutcome ApplyDownloadedPatch(const PatchApplyJob& job, std::stop_token stop)
{
    PatchApplyOutcome outcome{.name = job.name, .failure = {}};
    std::error_code ignored;
    try {
        std::filesystem::create_directories(job.workFolder);
        const std::filesystem::path output = ResultPath(job.workFolder);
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
        // place at once. It was flushed before; the folder entry is flushed with the rest of the
        // update's files before the local list names it.
        std::filesystem::rename(output, job.cachedFile, ignored);
        if (ignored) {
            const std::string why = ignored.message();
            std::filesystem::remove(output, ignored);
            throw Tessera::Delta::PatchError(Tessera::Delta::PatchProblem::WriteFailed,
                "cannot put the result in place of " + job.cachedFile.string() + ": " + why);
        }
    } catch (const Tessera::Delta::PatchError& error) {
        outcome.failure = std::string(Tessera::Delta::PatchProblemName(error.problem())) + ": " + error.what();
    } catch (const std::exception& error) {
        outcome.failure = error.what();
    }
    // The patch and the folders its path made go; the work folder too once nothing is left in it.
    std::filesystem::remove(job.patchFile, ignored);
    for (std::filesystem::path folder = job.patchFile.parent_path();
         folder.string().starts_with(job.workFolder.string()) &&
         folder.string().size() >= job.workFolder.string().size();
         folder = folder.parent_path()) {
        if (!std::filesystem::remove(folder, ignored))
            break;
    }
    return outcome;
}

PatchApplyQueue::~PatchApplyQueue()
{
    if (m_thread.joinable()) {
        m_thread.request_stop();
        m_thread.join();
    }
}

void PatchApplyQueue::Add(PatchApplyJob job)
{
    {
        std::lock_guard lock(m_lock);
        m_jobs.push_back(std::move(job));
    }
    if (!m_thread.joinable())
        m_thread = std::jthread([this](std::stop_token stop) {
            EngineHost::NameThisThread("patch-apply");
            Serve(stop);
        });
    m_added.notify_one();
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
            if (!m_added.wait(lock, stop, [this] { return !m_jobs.empty(); }))
                return;
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        PatchApplyOutcome outcome = ApplyDownloadedPatch(job, stop);
        if (stop.stop_requested())
            return;
        std::lock_guard lock(m_lock);
        m_finished.push_back(std::move(outcome));
        m_finishedCount.store(m_finished.size(), std::memory_order_release);
    }
}

} // namespace GamePreUpdate
