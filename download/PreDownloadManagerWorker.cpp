// The download worker: its loop, which runs up to MaxDownLoadNum transfers at once on one HTTP
// client, and the start and end of each transfer.
#include "download/PreDownloadManager.h"

#include "download/CommitPool.h"
#include "download/DownloadTransfer.h"
#include "download/HttpFileClient.h"
#include "download/RequestAddress.h"
#include "download/HostFault.h"
#include "download/TransferErrors.h"

#include "engine/ErrorText.h"
#include "engine/Log.h"
#include "engine/ThreadName.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <system_error>

namespace GamePreUpdate {
namespace {

// The worker's pause when nothing runs and no request can start, and the longest wait on the
// network while transfers run (a cancel or a raised limit is seen within it).
constexpr std::chrono::milliseconds kIdlePause(16);

} // namespace

// What the error remembered from a transfer was.
enum class PreDownloadManager::FailureKind {
    None, // no error (the transfer may still have failed: no length, short, cancelled)
    Web, // connection, TLS, certificate, error status, time limit
    InputOutput, // reading the body or writing the file
    Other,
};

void PreDownloadManager::OnUpdate(std::stop_token stop)
{
    EngineHost::NameThisThread("download");
    m_workerStop = stop;
    if (!m_resumeFolder.empty())
        m_resumeStore = std::make_unique<ResumeStore>(m_resumeFolder);
    while (!stop.stop_requested()) {
        try {
            FreeConcludedTransfers();
            StartWaitingRequests();
            if (m_transfers.empty())
                PauseUnlessWorkWaits(stop);
            else
                Client().Pump(kIdlePause, [this](ResponseBodyReader& reader, std::exception_ptr error) {
                    OnTransferFinished(reader, std::move(error));
                });
            PublishProgress();
            HandOverFinishedTransfers();
        } catch (const std::exception& e) {
            EngineHost::Log::Info("downloadThread error:" + EngineHost::ErrorText(e) +
                EngineHost::Log::StackTraceOf(EngineHost::CallerLocation::current()));
        }
    }
    EndTransfers();
}

void PreDownloadManager::EndTransfers()
{
    // The file threads first: bodies already complete are put in place and reported, writes
    // handed over end, and nothing wakes the client any more. (The client reads into bodies
    // only while it is pumped.) The transfers still running are abandoned (their callers are
    // gone with the service) and keep what they received for a resume.
    HandOverFinishedTransfers();
    m_commits.reset();
    FreeConcludedTransfers();
    {
        std::lock_guard lock(lockObj);
        m_wakeClient = nullptr;
    }
    m_client.reset();
    m_transfers.clear();
    m_unpublishedProgress.clear();
    m_resumeStore.reset();
}

std::shared_ptr<DownloadFileInfo> PreDownloadManager::TakeNextRequest()
{
    std::lock_guard lock(lockObj);
    if (fileQueue.empty() || !CanStartDownload())
        return nullptr;
    ++nowDownloadNum;
    auto request = std::move(fileQueue.front());
    fileQueue.pop_front();
    return request;
}

void PreDownloadManager::PauseUnlessWorkWaits(std::stop_token& stop)
{
    std::unique_lock lock(lockObj);
    // No pause when the next request can start now; otherwise a queued request or a stop
    // request ends the pause early.
    m_requestQueued.wait_for(lock, stop, kIdlePause, [this] { return !fileQueue.empty() && CanStartDownload(); });
}

void PreDownloadManager::StartWaitingRequests()
{
    while (auto request = TakeNextRequest())
        OnDownloadFile(request);
}

HttpFileClient& PreDownloadManager::Client()
{
    if (!m_client) {
        m_client = std::make_unique<HttpFileClient>(m_settings, m_workerStop);
        std::lock_guard lock(lockObj);
        m_wakeClient = m_client.get();
    }
    return *m_client;
}

CommitPool& PreDownloadManager::Commits()
{
    if (!m_commits)
        m_commits = std::make_unique<CommitPool>(
            m_settings.fileThreads,
            [this](std::unique_ptr<DownloadTransfer> transfer) {
                if (m_settings.beforeFileWork)
                    m_settings.beforeFileWork(transfer->request()->savePath);
                ConcludeAndComplete(*transfer, nullptr, true);
                std::lock_guard lock(m_concludedLock);
                m_concludedTransfers.push_back(std::move(transfer));
            },
            [this] { WakeWorker(); });
    return *m_commits;
}

CommitPool* PreDownloadManager::CommitsIfAvailable()
{
    try {
        return &Commits();
    } catch (const std::exception& e) {
        // The file work is then done here, as it would be without file threads.
        EngineHost::Log::Warning("download file threads unavailable: " + EngineHost::ErrorText(e));
        return nullptr;
    }
}

void PreDownloadManager::WakeWorker()
{
    HttpFileClient* client = nullptr;
    {
        std::lock_guard lock(lockObj);
        m_requestQueued.notify_one();
        client = m_wakeClient;
    }
    // Outside the lock, which the frame's dispatch takes: the client outlives the file threads.
    if (client)
        client->Wake();
}

void PreDownloadManager::OnDownloadFile(const std::shared_ptr<DownloadFileInfo>& fileInfo)
{
    // The body's writes and its commit run in that order, on whichever file thread is free.
    auto transfer = std::make_unique<DownloadTransfer>(fileInfo, m_unpublishedProgress, m_resumeStore.get(),
        [this, savePath = fileInfo->savePath](
            std::function<void()> work) { Commits().Run(savePath, std::move(work)); });
    if (fileInfo->cancel) {
        FinishTransfer(*transfer, nullptr); // nothing is fetched; the request fails
        return;
    }
    try {
        // The path reaches the system as text that ends at a NUL: another file's name.
        if (fileInfo->savePath.find('\0') != std::string::npos)
            throw std::invalid_argument("the save path holds a NUL character");
        auto& client = Client();
        client.SetConnectionLimit(std::max(maxDownLoadNum.load(), 1));
        client.Start(RequestAddress(fileInfo->url, fileInfo->param), *transfer, transfer->Range());
    } catch (...) {
        FinishTransfer(*transfer, std::current_exception());
        return;
    }
    m_transfers.push_back(std::move(transfer));
}

void PreDownloadManager::OnTransferFinished(ResponseBodyReader& reader, std::exception_ptr error)
{
    const auto found = std::find_if(
        m_transfers.begin(), m_transfers.end(), [&](const auto& transfer) { return transfer.get() == &reader; });
    if (found == m_transfers.end())
        return;
    std::unique_ptr<DownloadTransfer> transfer = std::move(*found);
    m_transfers.erase(found);
    if (!error && transfer->ConcludesAsFileWork()) {
        // Creating and naming the file happens beside the next transfers, not before them.
        PublishProgress();
        LeaveTransfersForFileWork();
        m_finishedTransfers.push_back(std::move(transfer));
        return;
    }
    FinishTransfer(*transfer, std::move(error));
}

void PreDownloadManager::HandOverFinishedTransfers()
{
    if (m_finishedTransfers.empty())
        return;
    if (CommitPool* commits = CommitsIfAvailable()) {
        commits->Add(m_finishedTransfers);
        return;
    }
    for (auto& transfer : m_finishedTransfers)
        ConcludeAndComplete(*transfer, nullptr, true);
    m_finishedTransfers.clear();
}

void PreDownloadManager::FreeConcludedTransfers()
{
    std::vector<std::unique_ptr<DownloadTransfer>> concluded;
    Dispatched dispatched;
    {
        std::lock_guard lock(m_concludedLock);
        concluded.swap(m_concludedTransfers);
        std::swap(dispatched, m_dispatchedToFree);
    }
    // This thread drives the network and sets the pace of the downloads; a file thread, less
    // busy, does the freeing when there is one.
    if (!dispatched.empty() && m_commits)
        m_commits->Run({}, [freed = std::make_shared<Dispatched>(std::move(dispatched))] {});
}

void PreDownloadManager::FinishTransfer(DownloadTransfer& transfer, std::exception_ptr error)
{
    // Every report of the file is published before its completion can be.
    PublishProgress();
    ConcludeAndComplete(transfer, std::move(error), false);
}

void PreDownloadManager::LeaveTransfersForFileWork()
{
    std::lock_guard lock(lockObj);
    --nowDownloadNum;
    ++m_awaitingFileWork;
}

void PreDownloadManager::ConcludeAndComplete(DownloadTransfer& transfer, std::exception_ptr error, bool afterArrival)
{
    try {
        transfer.Conclude(error);
    } catch (...) {
        if (!error)
            error = std::current_exception();
    }
    const FailureKind failure = error ? LogFailure(*transfer.request(), error) : FailureKind::None;
    CompleteRequest(
        transfer.request(), transfer.tally(), failure, BlamesTheHost(error, transfer.request()->cancel), afterArrival);
}

PreDownloadManager::FailureKind PreDownloadManager::LogFailure(
    const DownloadFileInfo& fileInfo, std::exception_ptr error) const
{
    const auto logLine = [&](const char* what, const std::exception& e) {
        EngineHost::Log::Error(std::string(what) + fileInfo.savePath + "     " + EngineHost::ErrorText(e));
    };
    try {
        std::rethrow_exception(error);
    } catch (const WebError& e) {
        logLine("下载网络出错  ", e);
        return FailureKind::Web;
    } catch (const FileIoError& e) {
        logLine("文件写入出错  ", e);
        return FailureKind::InputOutput;
    } catch (const std::system_error& e) { // file system and stream failures
        logLine("文件写入出错  ", e);
        return FailureKind::InputOutput;
    } catch (const std::exception& e) {
        logLine("下载空出错  ", e);
        return FailureKind::Other;
    }
}

void PreDownloadManager::PublishProgress()
{
    if (m_unpublishedProgress.empty())
        return;
    {
        // Most often the frame took the queue already: then publishing is a swap.
        std::lock_guard lock(lockProgressObj);
        if (progressQueue.empty())
            progressQueue.swap(m_unpublishedProgress);
        else
            progressQueue.insert(progressQueue.end(), std::make_move_iterator(m_unpublishedProgress.begin()),
                std::make_move_iterator(m_unpublishedProgress.end()));
    }
    m_unpublishedProgress.clear();
}

void PreDownloadManager::CompleteRequest(const std::shared_ptr<DownloadFileInfo>& fileInfo, const TransferTally& tally,
    FailureKind failure, bool hostFault, bool afterArrival)
{
    std::lock_guard lock(lockObj);
    --(afterArrival ? m_awaitingFileWork : nowDownloadNum);
    if (!tally.Succeeded()) {
        auto exception = std::make_shared<DownloadException>(fileInfo->url);
        exception->canReload = !(failure == FailureKind::InputOutput && !fileInfo->cancel);
        exception->hostFault = hostFault;
        fileInfo->exception = std::move(exception);
    } else {
        fileInfo->digest = {tally.crc32, tally.written};
    }
    finishQueue.push_back(fileInfo->url);
    // The queue's last transfer ended: whoever waits for the batch need not wait for the next
    // frame's turn. (While transfers go on, the frames take the completions at their pace.)
    if (nowDownloadNum == 0 && m_awaitingFileWork == 0 && fileQueue.empty() && m_frameWake)
        m_frameWake->Wake();
}

} // namespace GamePreUpdate
