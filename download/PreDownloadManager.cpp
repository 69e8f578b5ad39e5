#include "download/PreDownloadManager.h"

#include "download/DownloadTransfer.h"
#include "download/HttpFileClient.h"
#include "download/ResumeStore.h"

#include "engine/Device.h"
#include "engine/Log.h"
#include "engine/MainThread.h"
#include "storage/Utility.h"

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <utility>

namespace GamePreUpdate {
namespace {

// One report per request, in the order of each request's first report: bytes so far of its
// last report, the bytes of all its reports, the size of its last.
std::deque<DownloadProgressInfo> MergedByRequest(std::deque<DownloadProgressInfo> reports)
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
    Queue(std::make_shared<DownloadFileInfo>(GameAsset::Utility::sCDNPath + url, crc, savePath,
                                             std::move(downloadFinish), std::move(downloadProgress)));
}

void PreDownloadManager::AddDownFile(const std::string& url, const std::string& crc, const std::string& savePath,
                                     DownloadVerifiedFinish downloadFinish, DownloadProgress downloadProgress)
{
    AssertMainThread();
    Queue(std::make_shared<DownloadFileInfo>(GameAsset::Utility::sCDNPath + url, crc, savePath,
                                             std::move(downloadFinish), std::move(downloadProgress)));
}

void PreDownloadManager::Queue(std::shared_ptr<DownloadFileInfo> request)
{
    std::lock_guard lock(lockObj);
    if (!dicDownloadCallBack.contains(request->url)) {
        fileQueue.push_back(request);
        m_requestQueued.notify_one();
        if (m_wakeClient)
            m_wakeClient->Wake();
    }
    const std::string url = request->url;
    AddToCallBack(url, std::move(request));
}

void PreDownloadManager::AddToCallBack(const std::string& url, std::shared_ptr<DownloadFileInfo> temp)
{
    std::lock_guard lock(lockObj);
    dicDownloadCallBack[url].push_back(std::move(temp));
}

std::int32_t PreDownloadManager::GetNeedDownNum()
{
    std::lock_guard lock(lockObj);
    return static_cast<std::int32_t>(fileQueue.size());
}

std::size_t PreDownloadManager::QueuedProgressReports()
{
    std::lock_guard lock(lockProgressObj);
    return progressQueue.size();
}

bool PreDownloadManager::CanStartDownload()
{
    std::lock_guard lock(lockObj);
    return nowDownloadNum < maxDownLoadNum.load();
}

void PreDownloadManager::Update()
{
    AssertMainThread();
    // Only completions already published are dispatched this frame: the worker reports every
    // read of a file before publishing its completion, so all of them are in the progress
    // queue by now and reach the callers first.
    std::size_t finished = 0;
    {
        std::lock_guard lock(lockObj);
        finished = finishQueue.size();
    }
    DispatchProgress();
    DispatchCompletions(finished);
}

void PreDownloadManager::DispatchProgress()
{
    // Taken in one swap, so the worker never waits for the callbacks; a callback that fails
    // leaves the reports after it for the next frame.
    std::deque<DownloadProgressInfo> reports;
    {
        std::lock_guard lock(lockProgressObj);
        reports.swap(progressQueue);
    }
    if (m_settings.mergeProgressWithinFrame)
        reports = MergedByRequest(std::move(reports));
    while (!reports.empty()) {
        const DownloadProgressInfo report = std::move(reports.front());
        reports.pop_front();
        const auto& request = report.downloadFileinfo;
        if (!request || !request->downloadProgress)
            continue;
        const auto percentage = report.totalBytes > 0
                                    ? static_cast<std::int32_t>(report.lastReceivedSize * 100 / report.totalBytes)
                                    : 0;
        try {
            request->downloadProgress(report.lastReceivedSize, report.lastReceivedSize - report.lastSize,
                                      report.totalBytes, percentage);
        } catch (...) {
            std::lock_guard lock(lockProgressObj);
            progressQueue.insert(progressQueue.begin(), std::make_move_iterator(reports.begin()),
                                 std::make_move_iterator(reports.end()));
            throw;
        }
    }
}

void PreDownloadManager::DispatchCompletions(std::size_t count)
{
    // The URLs published before this frame's progress phase, taken in one step. The callbacks
    // run without lockObj, so the worker never waits for them; one may queue a download (even
    // of the URL being dispatched: its entry is gone by then, so the new request is fetched
    // again). A callback that fails leaves the URLs after it for the next frame.
    std::deque<std::string> finished;
    {
        std::lock_guard lock(lockObj);
        const auto end = finishQueue.begin() + static_cast<std::ptrdiff_t>(std::min(count, finishQueue.size()));
        finished.assign(std::make_move_iterator(finishQueue.begin()), std::make_move_iterator(end));
        finishQueue.erase(finishQueue.begin(), end);
    }
    while (!finished.empty()) {
        const std::string url = std::move(finished.front());
        finished.pop_front();
        try {
            DispatchCompletion(url);
        } catch (...) {
            std::lock_guard lock(lockObj);
            finishQueue.insert(finishQueue.begin(), std::make_move_iterator(finished.begin()),
                               std::make_move_iterator(finished.end()));
            throw;
        }
    }
}

void PreDownloadManager::DispatchCompletion(const std::string& url)
{
    std::vector<std::shared_ptr<DownloadFileInfo>> waiting;
    {
        std::lock_guard lock(lockObj);
        const auto entry = dicDownloadCallBack.find(url);
        if (entry == dicDownloadCallBack.end()) {
            EngineHost::Log::Info("严重错误!!!资源下载队列出错" + url);
            return;
        }
        waiting = std::move(entry->second);
        dicDownloadCallBack.erase(entry);
    }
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
