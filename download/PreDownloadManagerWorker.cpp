// The download worker: its loop and the transfer of one request.
#include "download/PreDownloadManager.h"

#include "download/HttpFileClient.h"
#include "download/PartialFile.h"
#include "download/RequestAddress.h"
#include "download/TransferErrors.h"

#include "engine/ErrorText.h"
#include "engine/Log.h"
#include "storage/Utility.h"

#include <zlib.h>

#include <chrono>
#include <filesystem>
#include <ios>
#include <optional>

namespace GamePreUpdate {
namespace {

// The worker's pause when no request can start.
constexpr std::chrono::milliseconds kIdlePause(16);

} // namespace

// Per-transfer counts of OnDownloadFile.
struct PreDownloadManager::TransferTally {
    std::int64_t announced = 0;
    std::int64_t received = 0;
    std::int64_t written = 0;
    // CRC-32 of the bytes received so far.
    std::uint32_t crc32 = 0;
};

// What the error remembered from a transfer was.
enum class PreDownloadManager::FailureKind {
    None,        // no error (the transfer may still have failed: no length, short, cancelled)
    Web,         // connection, TLS, certificate, error status, time limit
    InputOutput, // reading the body or writing the file
    Other,
};

// Takes the response of one request: opens the file beside its save path when a length is
// announced, and streams every read into it with a progress report.
class PreDownloadManager::BodyToFile final : public ResponseBodyReader {
public:
    BodyToFile(PreDownloadManager& owner, const std::shared_ptr<DownloadFileInfo>& fileInfo, TransferTally& tally)
        : m_owner(owner)
        , m_fileInfo(fileInfo)
        , m_tally(tally)
    {
    }

    bool OnResponse(std::int64_t contentLength) override
    {
        m_tally.announced = contentLength;
        // A body of unknown or zero length is not read: the transfer fails without an error.
        if (contentLength < 1)
            return false;
        GameAsset::Utility::CreateNeedPathDir(m_fileInfo->savePath);
        m_file.emplace(m_fileInfo->savePath, contentLength);
        return true;
    }

    bool OnRead(std::span<const char> bytes) override
    {
        if (Cancelled())
            return false;
        const auto count = static_cast<std::int64_t>(bytes.size());
        // More than announced is not taken: the file ends where the server said it would.
        if (m_tally.received + count > m_tally.announced)
            return false;
        m_tally.received += count;
        m_tally.crc32 = static_cast<std::uint32_t>(
            ::crc32_z(m_tally.crc32, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
        m_owner.ReportProgress(m_fileInfo, m_tally, count);
        m_file->Write(bytes);
        return true;
    }

    bool Cancelled() const override { return m_fileInfo->cancel.load(); }

    // Moves the complete body over the save path.
    void Commit() { m_tally.written = m_file->Commit(); }

private:
    PreDownloadManager& m_owner;
    const std::shared_ptr<DownloadFileInfo>& m_fileInfo;
    TransferTally& m_tally;
    std::optional<PartialFile> m_file;
};

void PreDownloadManager::OnUpdate(std::stop_token stop)
{
    m_workerStop = stop;
    while (!stop.stop_requested()) {
        try {
            if (auto request = TakeNextRequest())
                OnDownloadFile(request);
            PauseUnlessWorkWaits(stop);
        } catch (const std::exception& e) {
            EngineHost::Log::Info(std::string("downloadThread error:") + e.what() +
                                  EngineHost::Log::StackTraceOf(EngineHost::CallerLocation::current()));
        }
    }
    m_client.reset();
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

void PreDownloadManager::OnDownloadFile(const std::shared_ptr<DownloadFileInfo>& fileInfo)
{
    TransferTally tally;
    FailureKind failure = FailureKind::None;
    if (!fileInfo->cancel) {
        const auto logLine = [&](const char* what, const std::exception& e) {
            EngineHost::Log::Error(std::string(what) + fileInfo->savePath + "     " + EngineHost::ErrorText(e));
        };
        try {
            FetchToSavePath(fileInfo, tally);
        } catch (const WebError& e) {
            failure = FailureKind::Web;
            logLine("下载网络出错  ", e);
        } catch (const FileIoError& e) {
            failure = FailureKind::InputOutput;
            logLine("文件写入出错  ", e);
        } catch (const std::filesystem::filesystem_error& e) {
            failure = FailureKind::InputOutput;
            logLine("文件写入出错  ", e);
        } catch (const std::ios_base::failure& e) {
            failure = FailureKind::InputOutput;
            logLine("文件写入出错  ", e);
        } catch (const std::exception& e) {
            failure = FailureKind::Other;
            logLine("下载空出错  ", e);
        }
    }
    CompleteRequest(fileInfo, tally, failure);
}

void PreDownloadManager::FetchToSavePath(const std::shared_ptr<DownloadFileInfo>& fileInfo, TransferTally& tally)
{
    if (!m_client)
        m_client = std::make_unique<HttpFileClient>(m_settings, m_workerStop);
    BodyToFile body(*this, fileInfo, tally);
    m_client->Get(RequestAddress(fileInfo->url, fileInfo->param), body);
    if (!fileInfo->cancel && tally.announced >= 1 && tally.received >= tally.announced)
        body.Commit();
}

void PreDownloadManager::ReportProgress(const std::shared_ptr<DownloadFileInfo>& fileInfo, const TransferTally& tally,
                                        std::int64_t lastSize)
{
    if (!fileInfo->downloadProgress)
        return;
    std::lock_guard lock(lockProgressObj);
    progressQueue.push_back({fileInfo, tally.announced, lastSize, tally.received});
}

void PreDownloadManager::CompleteRequest(const std::shared_ptr<DownloadFileInfo>& fileInfo, const TransferTally& tally,
                                         FailureKind failure)
{
    std::lock_guard lock(lockObj);
    --nowDownloadNum;
    const bool succeeded = tally.announced >= 1 && tally.received >= tally.announced && tally.written >= tally.announced;
    if (!succeeded) {
        auto exception = std::make_shared<DownloadException>(fileInfo->url);
        exception->canReload = !(failure == FailureKind::InputOutput && !fileInfo->cancel);
        fileInfo->exception = std::move(exception);
    } else {
        fileInfo->digest = {tally.crc32, tally.written};
    }
    finishQueue.push_back(fileInfo->url);
}

} // namespace GamePreUpdate
