#include "download/PreDownloadManager.h"

#include "download/CommitPool.h"
#include "download/DownloadTransfer.h"
#include "download/HttpFileClient.h"
#include "download/ResumeStore.h"

#include "engine/Device.h"
#include "engine/Engine.h"
#include "engine/Log.h"
#include "engine/MainThread.h"
#include "storage/Utility.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iterator>
#include <utility>

namespace GamePreUpdate {
namespace {

// One report per request, in the order of each request's first report: bytes so far of its
// last report, the bytes of all its reports, the size of its last. Moves from `reports`.
std::deque<DownloadProgressInfo> MergedByRequest(std::deque<DownloadProgressInfo>& reports)
{
    std::deque<DownloadProgressInfo> merged;
    std::unordered_map<const DownloadFileInfo*, std::size_t> slotOf;
    for (auto& report : reports) {
        const auto [slot, isNew] = slotOf.try_emplace(report.downloadFileinfo.get(), merged.size());
        if (isNew) {
            merged.push_back(std::move(report));
            continue;
        }
        auto& into = merged[slot->second];
        into.totalBytes = report.totalBytes;
        into.lastReceivedSize = report.lastReceivedSize;
        into.lastSize += report.lastSize;
    }
    return merged;
}

// Moves every element of `from` to the end of `to`; a swap when `to` is empty.
template <class Queue>
void TakeAll(Queue& from, Queue& to)
{
    if (to.empty())
        to.swap(from);
    else
        to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
    from.clear();
}

} // namespace

PreDownloadManager::PreDownloadManager()
    : PreDownloadManager(DownloadSettings{})
{
}

PreDownloadManager::PreDownloadManager(DownloadSettings settings)
    : m_settings(std::move(settings))
{
}

PreDownloadManager::~PreDownloadManager() { StopWorker(); }

void PreDownloadManager::Awake()
{
    // The cache root is only a place of this app once the device names its writable folder;
    // before that it would be a folder at the top of the file system.
    if (m_settings.resumeFolder)
        m_resumeFolder = *m_settings.resumeFolder;
    else if (!EngineHost::Device::Profile().writableFolder.empty() && !GameAsset::Utility::CacheRootPath.empty())
        m_resumeFolder = (std::filesystem::path(GameAsset::Utility::CacheRootPath) / ".partial-downloads").string();
    if (EngineHost::Engine::HasCurrent())
        m_frameWake = EngineHost::Engine::Current().frameWake();
    downloadThread = std::make_unique<DownloadThread>([this](std::stop_token stop) { OnUpdate(std::move(stop)); });
}

void PreDownloadManager::Start()
{
    if (downloadThread)
        downloadThread->Start();
}

void PreDownloadManager::OnDestroy() { StopWorker(); }

void PreDownloadManager::StopWorker()
{
    if (!downloadThread)
        return;
    // Abandons a transfer in progress: the stop request wakes the client and the idle pause.
    downloadThread->Stop();
    downloadThread.reset();
}

void PreDownloadManager::AddDownFile(const std::string& url, const std::string& crc, const std::string& savePath,
    DownloadFinish downloadFinish, DownloadProgress downloadProgress)
{
    AssertMainThread();
    Queue(std::make_shared<DownloadFileInfo>(
        GameAsset::Utility::sCDNPath + url, crc, savePath, std::move(downloadFinish), std::move(downloadProgress)));
}

void PreDownloadManager::AddDownFile(const std::string& url, const std::string& crc, const std::string& savePath,
    DownloadVerifiedFinish downloadFinish, DownloadProgress downloadProgress)
{
    AssertMainThread();
    Queue(std::make_shared<DownloadFileInfo>(
        GameAsset::Utility::sCDNPath + url, crc, savePath, std::move(downloadFinish), std::move(downloadProgress)));
}

void PreDownloadManager::AddDownFile(const std::string& url, const std::string& crc, const std::string& savePath,
    const ExpectedBody& expected, DownloadFinish downloadFinish, DownloadProgress downloadProgress)
{
    AssertMainThread();
    auto request = std::make_shared<DownloadFileInfo>(
        GameAsset::Utility::sCDNPath + url, crc, savePath, std::move(downloadFinish), std::move(downloadProgress));
    request->expected = expected;
    Queue(std::move(request));
}

void PreDownloadManager::Queue(std::shared_ptr<DownloadFileInfo> request)
{
    std::lock_guard lock(lockObj);
    if (QueueUnderLock(std::move(request)))
        WakeForQueuedRequests();
}

void PreDownloadManager::AddDownFiles(std::vector<std::shared_ptr<DownloadFileInfo>> requests)
{
    AssertMainThread();
    std::lock_guard lock(lockObj);
    dicDownloadCallBack.reserve(dicDownloadCallBack.size() + requests.size());
    bool queued = false;
    for (auto& request : requests)
        queued = QueueUnderLock(std::move(request)) || queued;
    if (queued)
        WakeForQueuedRequests();
}

PreDownloadManager::PreparedRequests PreDownloadManager::Prepare(
    std::vector<std::shared_ptr<DownloadFileInfo>> requests)
{
    PreparedRequests prepared;
    prepared.waiting.reserve(requests.size());
    for (auto& request : requests) {
        auto [waiting, isNew] = prepared.waiting.try_emplace(request->url);
        if (isNew)
            prepared.queue.push_back(request);
        waiting->second.push_back(std::move(request));
    }
    return prepared;
}

void PreDownloadManager::AddDownFiles(PreparedRequests prepared)
{
    AssertMainThread();
    std::lock_guard lock(lockObj);
    if (prepared.queue.empty())
        return;
    if (dicDownloadCallBack.empty()) {
        // The usual case, nothing waiting yet: the prepared lists become the service's whole.
        dicDownloadCallBack.swap(prepared.waiting);
        TakeAll(prepared.queue, fileQueue);
    } else {
        // Merged by URL as one by one; a URL already waiting only joins its list.
        bool queued = false;
        for (auto& request : prepared.queue) {
            auto& waiting = prepared.waiting.at(request->url);
            auto [known, isNew] = dicDownloadCallBack.try_emplace(request->url);
            for (auto& joining : waiting)
                known->second.push_back(std::move(joining));
            if (isNew) {
                fileQueue.push_back(std::move(request));
                queued = true;
            }
        }
        if (!queued)
            return;
    }
    WakeForQueuedRequests();
}

bool PreDownloadManager::QueueUnderLock(std::shared_ptr<DownloadFileInfo> request)
{
    if (!AddToCallBack(request->url, request))
        return false;
    fileQueue.push_back(std::move(request));
    return true;
}

void PreDownloadManager::WakeForQueuedRequests()
{
    ++m_wakeUpsForQueued;
    m_requestQueued.notify_one();
    if (m_wakeClient)
        m_wakeClient->Wake();
}

bool PreDownloadManager::AddToCallBack(const std::string& url, std::shared_ptr<DownloadFileInfo> temp)
{
    std::lock_guard lock(lockObj);
    auto [waiting, isNew] = dicDownloadCallBack.try_emplace(url);
    waiting->second.push_back(std::move(temp));
    return isNew;
}

std::int32_t PreDownloadManager::GetNeedDownNum()
{
    std::lock_guard lock(lockObj);
    return static_cast<std::int32_t>(fileQueue.size());
}

std::size_t PreDownloadManager::QueuedProgressReports()
{
    AssertMainThread();
    std::lock_guard lock(lockProgressObj);
    return progressQueue.size() + m_takenProgress.size() - m_nextReport;
}

bool PreDownloadManager::CanStartDownload()
{
    std::lock_guard lock(lockObj);
    // A body waiting for the file threads has left the transfers, up to a bound.
    return nowDownloadNum < maxDownLoadNum.load() &&
        m_awaitingFileWork < std::max(m_settings.bodiesAwaitingFileWork, 1);
}

void PreDownloadManager::Update()
{
    AssertMainThread();
    // A frame never waits for the worker: each queue is taken in one swap, and only when its
    // lock is free at that moment (else at a later frame). Completions are taken before the
    // progress reports: the worker publishes every report of a file before its completion, so
    // the reports of each completion taken are in hand when it is dispatched. New completions
    // are taken once those taken before are all dispatched, so the queue changes hands whole.
    if (m_takenCompletions.empty()) {
        std::unique_lock lock(lockObj, std::try_to_lock);
        if (lock)
            TakeAll(finishQueue, m_takenCompletions);
    }
    {
        std::unique_lock lock(lockProgressObj, std::try_to_lock);
        if (!lock)
            return; // the completions taken wait for their reports
        TakeAll(progressQueue, m_takenProgress);
    }
    DispatchProgress();
    DispatchCompletions();
    HandOverDispatched();
}

void PreDownloadManager::HandOverDispatched()
{
    if (m_dispatched.empty())
        return;
    std::unique_lock lock(m_concludedLock, std::try_to_lock);
    if (!lock)
        return; // at a later frame
    TakeAll(m_dispatched.requests, m_dispatchedToFree.requests);
    TakeAll(m_dispatched.completions, m_dispatchedToFree.completions);
    TakeAll(m_dispatched.reports, m_dispatchedToFree.reports);
}

void PreDownloadManager::DispatchProgress()
{
    // A callback that fails leaves the reports after it (from m_nextReport on), and every
    // completion, for the next frame.
    if (m_settings.mergeProgressWithinFrame && m_nextReport == 0 && !m_takenProgress.empty()) {
        std::deque<DownloadProgressInfo> merged = MergedByRequest(m_takenProgress);
        m_dispatched.reports.push_back(std::move(m_takenProgress));
        m_takenProgress = std::move(merged);
    }
    while (m_nextReport < m_takenProgress.size()) {
        const DownloadProgressInfo& report = m_takenProgress[m_nextReport++];
        const auto& request = report.downloadFileinfo;
        if (!request || !request->downloadProgress)
            continue;
        const auto percentage =
            report.totalBytes > 0 ? static_cast<std::int32_t>(report.lastReceivedSize * 100 / report.totalBytes) : 0;
        request->downloadProgress(
            report.lastReceivedSize, report.lastReceivedSize - report.lastSize, report.totalBytes, percentage);
    }
    if (!m_takenProgress.empty()) {
        m_dispatched.reports.push_back(std::move(m_takenProgress));
        m_takenProgress.clear();
    }
    m_nextReport = 0;
}

void PreDownloadManager::DispatchCompletions()
{
    // A callback may queue a download (even of the URL being dispatched: its entry is gone by
    // then, so the new request is fetched again). One that fails leaves the URLs after it for
    // the next frame. So does the time limit of a frame.
    const auto until = std::chrono::steady_clock::now() + m_settings.completionTimePerFrame;
    while (m_nextCompletion < m_takenCompletions.size()) {
        DispatchCompletion(m_takenCompletions[m_nextCompletion++]);
        if (std::chrono::steady_clock::now() >= until)
            break;
    }
    if (m_nextCompletion > 0 && m_nextCompletion == m_takenCompletions.size()) {
        m_dispatched.completions.push_back(std::move(m_takenCompletions));
        m_takenCompletions.clear();
        m_nextCompletion = 0;
    }
}

void PreDownloadManager::DispatchCompletion(const std::string& url)
{
    // The map is the main thread's alone (AddDownFile changes it under lockObj only because it
    // queues the request there in the same step).
    const auto entry = dicDownloadCallBack.find(url);
    if (entry == dicDownloadCallBack.end()) {
        EngineHost::Log::Info("严重错误!!!资源下载队列出错" + url);
        return;
    }
    // Kept until the worker frees it, also when a callback fails.
    const auto& waiting = m_dispatched.requests.emplace_back(std::move(entry->second));
    dicDownloadCallBack.erase(entry);
    if (waiting.empty())
        return;
    // The first request of the list is the one fetched. A merged request saved at the same
    // path shares its digest; one with another path had nothing saved there.
    const auto& fetched = *waiting.front();
    for (const auto& request : waiting) {
        if (request->downloadFinish)
            request->downloadFinish(request->savePath, request->exception);
        else if (request->verifiedFinish)
            request->verifiedFinish(request->savePath, request->exception,
                request->savePath == fetched.savePath ? fetched.digest : BodyDigest{});
    }
}

} // namespace GamePreUpdate
