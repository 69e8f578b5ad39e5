#pragma once

#include "download/DownloadFileInfo.h"
#include "download/DownloadProgressInfo.h"
#include "download/DownloadSettings.h"
#include "download/DownloadThread.h"

#include "engine/Component.h"
#include "engine/FrameWake.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace GamePreUpdate {

class CommitPool;
class DownloadTransfer;
class HttpFileClient;
class ResponseBodyReader;
class ResumeStore;
struct TransferTally;

// The launcher's download service: a queue of file downloads merged by URL, fetched by one
// worker thread, up to MaxDownLoadNum at once (a few file threads beside it write the bodies
// and put them in place), with progress and completions handed back on the main thread by the
// per-frame step.
class PreDownloadManager : public EngineHost::Component {
public:
    PreDownloadManager();
    explicit PreDownloadManager(DownloadSettings settings);
    ~PreDownloadManager() override;

    // Main thread. Queues `url` (relative to the content server) for `savePath`; a request for
    // a URL that is already waiting or in transfer only joins its waiting list.
    void AddDownFile(const std::string& url, const std::string& crc, const std::string& savePath,
        DownloadFinish downloadFinish, DownloadProgress downloadProgress);
    // The same, for a caller that checks what was saved: its completion also receives the
    // digest of the body, computed as it streamed in.
    void AddDownFile(const std::string& url, const std::string& crc, const std::string& savePath,
        DownloadVerifiedFinish downloadFinish, DownloadProgress downloadProgress);
    // Main thread. Queues every request in one hand-over to the worker (one lock, one wake-up)
    // however many there are, each merged by URL as AddDownFile does. The requests carry full
    // URLs and may be made on another thread.
    void AddDownFiles(std::vector<std::shared_ptr<DownloadFileInfo>> requests);
    // Requests merged by URL ahead of their hand-over, on any thread: the bookkeeping of tens of
    // thousands of requests then costs the frame that queues them next to nothing.
    struct PreparedRequests {
        std::unordered_map<std::string, std::vector<std::shared_ptr<DownloadFileInfo>>> waiting; // by URL, in order
        std::deque<std::shared_ptr<DownloadFileInfo>> queue; // the first request of each URL, in order
    };
    static PreparedRequests Prepare(std::vector<std::shared_ptr<DownloadFileInfo>> requests);
    // Main thread. As AddDownFiles, for requests prepared beforehand.
    void AddDownFiles(PreparedRequests prepared);
    // Wake-ups sent to the worker for newly queued requests, so far.
    std::uint64_t WakeUpsForQueuedRequests() const { return m_wakeUpsForQueued.load(); }
    // The same, for a file whose size and CRC-32 the caller knows (from a version list): a body
    // that differs fails the request and leaves the earlier copy in place.
    void AddDownFile(const std::string& url, const std::string& crc, const std::string& savePath,
        const ExpectedBody& expected, DownloadFinish downloadFinish, DownloadProgress downloadProgress);
    // Requests waiting for the worker; one in transfer is not counted.
    std::int32_t GetNeedDownNum();
    // Progress reports queued and not yet dispatched.
    std::size_t QueuedProgressReports();

    // The most transfers at once; 0 or less keeps every request waiting.
    std::int32_t MaxDownLoadNum() const { return maxDownLoadNum.load(); }
    void SetMaxDownLoadNum(std::int32_t value) { maxDownLoadNum.store(value); }

    // For every URL queued or in transfer and not yet dispatched, all requests waiting for it
    // in the order they came. Main thread only (the worker never reads it); changed under lockObj.
    std::unordered_map<std::string, std::vector<std::shared_ptr<DownloadFileInfo>>> dicDownloadCallBack;

protected:
    // Creation step: makes the worker thread.
    void Awake() override;
    // Start step: starts it.
    void Start() override;
    // Per-frame step: progress reports, then completions.
    void Update() override;
    // Destruction step: stops the worker at once; requests still queued are dropped.
    void OnDestroy() override;

private:
    enum class FailureKind;

    void Queue(std::shared_ptr<DownloadFileInfo> request);
    // Under lockObj: the request waits for the worker unless its URL is waiting already; true
    // when it was queued for the worker.
    bool QueueUnderLock(std::shared_ptr<DownloadFileInfo> request);
    void WakeForQueuedRequests();
    // Appends the request to the waiting list of `url`; true when the URL had none.
    bool AddToCallBack(const std::string& url, std::shared_ptr<DownloadFileInfo> temp);
    bool CanStartDownload();
    void DispatchProgress();
    void DispatchCompletions();
    void DispatchCompletion(const std::string& url);
    // Hands what was dispatched to the worker to be freed, when its lock is free now.
    void HandOverDispatched();
    void StopWorker();

    // Worker thread (PreDownloadManagerWorker.cpp).
    void OnUpdate(std::stop_token stop);
    std::shared_ptr<DownloadFileInfo> TakeNextRequest();
    void PauseUnlessWorkWaits(std::stop_token& stop);
    void StartWaitingRequests();
    void OnDownloadFile(const std::shared_ptr<DownloadFileInfo>& fileInfo);
    HttpFileClient& Client();
    CommitPool& Commits();
    // The file threads, or null (with a warning) when they cannot be started.
    CommitPool* CommitsIfAvailable();
    // Worker thread: hands the finished transfers to the file threads (or concludes them here),
    // and frees the ones concluded.
    void HandOverFinishedTransfers();
    void FreeConcludedTransfers();
    void OnTransferFinished(ResponseBodyReader& reader, std::exception_ptr error);
    void FinishTransfer(DownloadTransfer& transfer, std::exception_ptr error);
    // Frees the place of a transfer whose body arrived whole, before its file work.
    void LeaveTransfersForFileWork();
    // Worker or commit thread: the file work of the transfer's end, then its completion.
    // `afterArrival`: the transfer had left the transfers when its body arrived.
    void ConcludeAndComplete(DownloadTransfer& transfer, std::exception_ptr error, bool afterArrival);
    // A request ended off the worker thread: a freed place may start the next one.
    void WakeWorker();
    FailureKind LogFailure(const DownloadFileInfo& fileInfo, std::exception_ptr error) const;
    void PublishProgress();
    void CompleteRequest(const std::shared_ptr<DownloadFileInfo>& fileInfo, const TransferTally& tally,
        FailureKind failure, bool hostFault, bool afterArrival);
    void EndTransfers();

    // Re-entrant: the worker checks CanStartDownload while it holds lockObj, and a caller may
    // hold it around AddDownFile. Never held together, and never during a callback: the
    // per-frame step takes its queues in one swap and calls back without them.
    static inline std::recursive_mutex lockObj;
    static inline std::recursive_mutex lockProgressObj;

    const DownloadSettings m_settings;
    std::deque<std::shared_ptr<DownloadFileInfo>> fileQueue; // guarded by lockObj
    std::deque<std::string> finishQueue; // guarded by lockObj
    std::deque<DownloadProgressInfo> progressQueue; // guarded by lockProgressObj
    // Read under lockObj as the limit of CanStartDownload, set without it: atomic.
    std::atomic<std::int32_t> maxDownLoadNum{10};
    std::int32_t nowDownloadNum = 0; // guarded by lockObj
    // Requests whose body arrived whole and waits for its file work (their place among the
    // transfers is free already). Guarded by lockObj.
    std::int32_t m_awaitingFileWork = 0;
    // Wakes the worker's idle pause when a request is queued; waited on with lockObj.
    std::condition_variable_any m_requestQueued;
    std::atomic<std::uint64_t> m_wakeUpsForQueued{0};
    // Main thread only: what frames took from the two queues; the reports from m_nextReport on
    // and the completions from m_nextCompletion on are not dispatched yet.
    std::deque<DownloadProgressInfo> m_takenProgress;
    std::size_t m_nextReport = 0;
    std::deque<std::string> m_takenCompletions;
    std::size_t m_nextCompletion = 0;
    // What the frames dispatched, freed by the worker: the worker made most of it, freeing it
    // would cost the main thread about as much as dispatching it, and tens of thousands of small
    // pieces freed at once can stall the allocator for many milliseconds.
    struct Dispatched {
        std::vector<std::vector<std::shared_ptr<DownloadFileInfo>>> requests; // the waiting lists
        std::vector<std::deque<std::string>> completions;
        std::vector<std::deque<DownloadProgressInfo>> reports;
        bool empty() const { return requests.empty() && completions.empty() && reports.empty(); }
    };
    Dispatched m_dispatched;
    // Woken when the queue's last transfer has ended: set at the creation step, before the worker
    // starts. (Completions a frame leaves wait for the next frame's turn: back-to-back frames of
    // a millisecond of dispatch each raised the launch's frame step p99 past 2 ms at 20,000 files.)
    std::shared_ptr<EngineHost::FrameWake> m_frameWake;
    // Where bodies in progress are kept for a resume; set at the creation step, empty: none.
    std::string m_resumeFolder;
    // The worker's client while it exists, woken when a request is queued. Guarded by lockObj.
    HttpFileClient* m_wakeClient = nullptr;
    // Worker thread only: the stop token, the HTTP client and the commit thread (made by the
    // first transfer, destroyed when the worker ends), the transfers running, and the progress
    // reports not yet published.
    std::stop_token m_workerStop;
    std::unique_ptr<HttpFileClient> m_client;
    std::unique_ptr<CommitPool> m_commits;
    // Finished transfers to hand to the file threads once the client's pump returns.
    std::vector<std::unique_ptr<DownloadTransfer>> m_finishedTransfers;
    // Transfers the file threads concluded, freed by the worker (their memory is its own).
    std::mutex m_concludedLock;
    std::vector<std::unique_ptr<DownloadTransfer>> m_concludedTransfers; // guarded by m_concludedLock
    Dispatched m_dispatchedToFree; // guarded by m_concludedLock
    std::unique_ptr<ResumeStore> m_resumeStore;
    std::vector<std::unique_ptr<DownloadTransfer>> m_transfers;
    std::deque<DownloadProgressInfo> m_unpublishedProgress;
    // Last: stopped and joined before anything the worker uses goes away.
    std::unique_ptr<DownloadThread> downloadThread;
};

} // namespace GamePreUpdate
