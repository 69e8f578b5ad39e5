#pragma once

#include "common/Singleton.h"
#include "extract/ThreadMessage.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace Tessera::GameAssets {

// The zip extraction service. Each entry point creates one job (ThreadUnCompress) and starts it
// on a new thread; jobs report through one queue, which ProcessMsg drains on the main thread
// once per frame, so every callback runs on the main thread in posting order.
//
// The service owns the job threads: it joins the ones that have ended as new jobs start and
// messages are pumped, and StopAllJobs (also run at destruction) stops and joins the rest.
class FileExtractManager : public Common::Singleton<FileExtractManager> {
public:
    // Registers StopAllJobs to run when the engine shuts down.
    FileExtractManager();
    ~FileExtractManager();
    FileExtractManager(const FileExtractManager&) = delete;
    FileExtractManager& operator=(const FileExtractManager&) = delete;

    // Main thread. Takes the entry `filename` out of the archive `filePath` (in practice the app
    // package) and writes it to outPath combined with `outName`. `onprogress` receives the
    // entry's percentage, not the job's.
    void ExtractFileFromAPK(const std::string& filePath, const std::string& filename, const std::string& outPath,
        const std::string& outName, const std::optional<std::string>& password, ThreadFinish onfinish,
        ThreadProgress onprogress = {}, ThreadFailure onfailure = {});
    // Main thread. Unpacks the archive `filePath` + ".zip", looked up below the cache folder of
    // the current area, then below the packaged common folder, then as a complete path, into
    // `outPath`. Without an archive in any of these places it calls `onfinish` and then
    // `onfailure` ("文件不存在") before it returns, and starts no job.
    void DescompressFile(const std::string& filePath, const std::string& outPath,
        const std::optional<std::string>& password, ThreadFinish onfinish, ThreadProgress onprogress = {},
        ThreadFailure onfailure = {});
    // Main thread. Unpacks the archive held in `bytes` into `outPath`; `filePath` only names it
    // in a report about an archive that cannot be read.
    void DecompressStreamFile(std::vector<std::uint8_t> bytes, const std::string& filePath, const std::string& outPath,
        ThreadFinish onfinish, ThreadProgress onProgress = {}, ThreadFailure onfailure = {});

    // Main thread. How many threads a whole-archive job started from now on writes entries on,
    // from 1 (on the job thread itself, one entry after the other) to 8; 0 or less restores the
    // default, the number of cores up to 8. The messages are the same whatever the count.
    void SetExtractThreads(int threads);
    int ExtractThreads() const { return m_extractThreads; }

    // Job threads: appends a message under the lock.
    void EnqueueMsg(ThreadMessage msg);
    // Main thread, once per frame: dispatches every waiting message to its job's callbacks.
    void ProcessMsg();

    // Main thread, never from inside a callback of this service. Asks every job thread to stop,
    // joins it, and drops the messages not yet dispatched (their callbacks may refer to callers
    // that are going away). For hosts before they exit and for tests between cases; a stopped
    // job reports nothing more and may leave a partly written file.
    void StopAllJobs();

private:
    // The job threads; `ended` is set once the job has posted its last message.
    // The job is released here, after its thread is joined, not by the thread as it ends:
    // ThreadSanitizer's allocator fails on large blocks freed while a thread winds down.
    struct JobThread {
        std::shared_ptr<ThreadUnCompress> job; // declared first so the thread is joined before
        std::shared_ptr<std::atomic<bool>> ended;
        std::jthread thread;
    };

    template <class Body>
    void Start(const std::shared_ptr<ThreadUnCompress>& job, Body body);
    // A job of this manager with the fields both kinds of extraction share.
    std::shared_ptr<ThreadUnCompress> NewJob(const std::string& filePath, const std::string& outPath,
        ThreadFinish onfinish, ThreadProgress onprogress, ThreadFailure onfailure);
    void JoinEndedJobs();

    static inline std::recursive_mutex lockobj;
    static inline std::deque<ThreadMessage> threadmessageQueue; // guarded by lockobj

    std::mutex m_jobThreadsLock;
    std::vector<JobThread> m_jobThreads; // guarded by m_jobThreadsLock
    std::atomic<int> m_endedJobs{0}; // jobs ended but not yet joined
    int m_dispatchDepth = 0; // main thread only: nesting of ProcessMsg
    int m_extractThreads = 1; // main thread only
    int m_workerStopHandler = 0;
};

} // namespace Tessera::GameAssets
