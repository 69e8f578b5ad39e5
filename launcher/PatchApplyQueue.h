#pragma once

#include "common/Sha256.h"
#include "delta/PatchSettings.h"
#include "launcher/DeferredRemoval.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace GamePreUpdate {

// A downloaded patch to turn the cached copy of one file into the release's.
struct PatchApplyJob {
    std::string name; // the file's name in the lists
    std::filesystem::path cachedFile; // the base, which the result replaces
    std::filesystem::path patchFile; // removed once used, whatever the outcome, by the queue's removals
    std::filesystem::path workFolder; // where the result is written before it takes the base's place
    Tessera::Delta::ExpectedFile base;
    Tessera::Delta::ExpectedFile result;
    std::optional<Tessera::Common::Sha256Digest> resultSha256; // what a signed manifest says
    Tessera::Delta::PatchApplySettings settings;
};

struct PatchApplyOutcome {
    std::string name;
    std::string failure; // empty: the cached file is the release's now
};

// The apply itself: the cached file mapped read-only and confirmed as the patch's base, the
// result streamed into a new file of the work folder and checked (size, CRC-32 and, when given,
// SHA-256), then renamed over the cached file. On any failure the cached file is as it was and
// nothing of the result remains. The patch file and the replaced copy go to `removals`. Never
// throws.
PatchApplyOutcome ApplyDownloadedPatch(const PatchApplyJob& job, std::stop_token stop, DeferredRemoval& removals);

// Applies patches on threads of its own, kThreads at once, so that a patch of tens of megabytes
// costs no frame. Each apply holds, beside its mapped base (page cache), a few megabytes
// whatever the file's size (Tessera::Delta::ApplyMemoryBytes), so the queue needs no budget of
// its own. Jobs are added and outcomes taken by the main thread. Destruction stops the jobs
// under way (their files are left as they were) and drops the rest.
class PatchApplyQueue {
public:
    PatchApplyQueue() = default;
    ~PatchApplyQueue();
    PatchApplyQueue(const PatchApplyQueue&) = delete;
    PatchApplyQueue& operator=(const PatchApplyQueue&) = delete;

    // Starts a thread while there are fewer than kThreads. Throws std::system_error when it
    // cannot start the first.
    void Add(PatchApplyJob job);
    bool HasFinished() const { return m_finishedCount.load(std::memory_order_acquire) > 0; }
    std::vector<PatchApplyOutcome> TakeFinished();
    // Removes the used patches and the copies they replaced. An update that waits for it before
    // its list names the new files leaves nothing of its work behind. Stopped with the queue.
    const std::shared_ptr<DeferredRemoval>& removals() const { return m_removals; }

    static constexpr std::size_t kThreads = 4;

private:
    void Serve(std::stop_token stop);

    std::mutex m_lock;
    std::condition_variable_any m_changed; // a job added
    std::deque<PatchApplyJob> m_jobs; // guarded by m_lock
    std::vector<PatchApplyOutcome> m_finished; // guarded by m_lock
    std::atomic<std::size_t> m_finishedCount{0}; // m_finished.size(), readable without the lock
    std::shared_ptr<DeferredRemoval> m_removals = std::make_shared<DeferredRemoval>("patch-removal");
    std::vector<std::jthread> m_threads; // last: joined before the rest goes
};

} // namespace GamePreUpdate
