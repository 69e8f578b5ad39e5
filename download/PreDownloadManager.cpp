#include "download/PreDownloadManager.h"

#include "download/HttpFileClient.h"

#include "engine/Log.h"
#include "engine/MainThread.h"
#include "storage/Utility.h"

#include <utility>

namespace GamePreUpdate {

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
    // The callbacks run with lockProgressObj held: the worker waits at its next report.
    std::lock_guard lock(lockProgressObj);
    while (!progressQueue.empty()) {
        const DownloadProgressInfo report = std::move(progressQueue.front());
        progressQueue.pop_front();
        const auto& request = report.downloadFileinfo;
        if (!request || !request->downloadProgress)
            continue;
        const auto percentage = report.totalBytes > 0
                                    ? static_cast<std::int32_t>(report.lastReceivedSize * 100 / report.totalBytes)
                                    : 0;
        request->downloadProgress(report.lastReceivedSize, report.lastReceivedSize - report.lastSize, report.totalBytes,
                                  percentage);
    }
}

void PreDownloadManager::DispatchCompletions(std::size_t count)
{
    // The callbacks run with lockObj held, so one may queue a download (even of the URL being
    // dispatched: its entry is gone by then, so the new request is fetched again).
    std::lock_guard lock(lockObj);
    for (; count > 0 && !finishQueue.empty(); --count) {
        const std::string url = std::move(finishQueue.front());
        finishQueue.pop_front();
        const auto entry = dicDownloadCallBack.find(url);
        if (entry == dicDownloadCallBack.end()) {
            EngineHost::Log::Info("严重错误!!!资源下载队列出错" + url);
            continue;
        }
        const std::vector<std::shared_ptr<DownloadFileInfo>> waiting = std::move(entry->second);
        dicDownloadCallBack.erase(entry);
        // The first request of the list is the one fetched. A merged request saved at the
        // same path shares its digest; one with another path had nothing saved there.
        const auto& fetched = *waiting.front();
        for (const auto& request : waiting) {
            if (request->downloadFinish)
                request->downloadFinish(request->savePath, request->exception);
            else if (request->verifiedFinish)
                request->verifiedFinish(request->savePath, request->exception,
                                        request->savePath == fetched.savePath ? fetched.digest : BodyDigest{});
        }
    }
}

} // namespace GamePreUpdate
