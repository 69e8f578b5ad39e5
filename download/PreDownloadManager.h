#pragma once

#include "download/DownloadFileInfo.h"
#include "download/DownloadProgressInfo.h"
#include "download/DownloadSettings.h"
#include "download/DownloadThread.h"

#include "engine/Component.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace GamePreUpdate {

class HttpFileClient;

// The launcher's download service: a queue of file downloads merged by URL, fetched one at a
// time by one worker thread, with progress and completions handed back on the main thread by
// the per-frame step.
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
    // Requests waiting for the worker; one in transfer is not counted.
    std::int32_t GetNeedDownNum();

    // The most transfers at once; 0 or less keeps every request waiting.
    std::int32_t MaxDownLoadNum() const { return maxDownLoadNum.load(); }
    void SetMaxDownLoadNum(std::int32_t value) { maxDownLoadNum.store(value); }

    // For every URL queued or in transfer and not yet dispatched, all requests waiting for it
    // in the order they came. Guarded by lockObj; only the main thread touches it.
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
    struct TransferTally;
    enum class FailureKind;
    class BodyToFile;

    void Queue(std::shared_ptr<DownloadFileInfo> request);
    void AddToCallBack(const std::string& url, std::shared_ptr<DownloadFileInfo> temp);
    bool CanStartDownload();
    void DispatchProgress();
    void DispatchCompletions(std::size_t finishedBeforeProgress);
    void StopWorker();

    // Worker thread (PreDownloadManagerWorker.cpp).
    void OnUpdate(std::stop_token stop);
    std::shared_ptr<DownloadFileInfo> TakeNextRequest();
    void PauseUnlessWorkWaits(std::stop_token& stop);
    void OnDownloadFile(const std::shared_ptr<DownloadFileInfo>& fileInfo);
    void FetchToSavePath(const std::shared_ptr<DownloadFileInfo>& fileInfo, TransferTally& tally);
    void ReportProgress(const std::shared_ptr<DownloadFileInfo>& fileInfo, const TransferTally& tally, std::int64_t lastSize);
    void CompleteRequest(const std::shared_ptr<DownloadFileInfo>& fileInfo, const TransferTally& tally, FailureKind failure);

    // Re-entrant: a completion callback queues downloads while the per-frame step holds
    // lockObj, and the worker checks CanStartDownload while it holds it. Never held together.
    static inline std::recursive_mutex lockObj;
    static inline std::recursive_mutex lockProgressObj;

    const DownloadSettings m_settings;
    std::deque<std::shared_ptr<DownloadFileInfo>> fileQueue; // guarded by lockObj
    std::deque<std::string> finishQueue;                     // guarded by lockObj
    std::deque<DownloadProgressInfo> progressQueue;          // guarded by lockProgressObj
    // Read under lockObj as the limit of CanStartDownload, set without it: atomic.
    std::atomic<std::int32_t> maxDownLoadNum{10};
    std::int32_t nowDownloadNum = 0; // guarded by lockObj
    // Wakes the worker's idle pause when a request is queued; waited on with lockObj.
    std::condition_variable_any m_requestQueued;
    // Worker thread only: the worker's stop token, and its HTTP client, created by its first
    // transfer and destroyed when the worker ends.
    std::stop_token m_workerStop;
    std::unique_ptr<HttpFileClient> m_client;
    // Last: stopped and joined before anything the worker uses goes away.
    std::unique_ptr<DownloadThread> downloadThread;
};

} // namespace GamePreUpdate
