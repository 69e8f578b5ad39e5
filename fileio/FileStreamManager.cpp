/*
 * Runs file reads and writes one at a time on a worker thread and hands their results to callbacks
 * on the main thread. Requests wait in m_queue under m_lockObj; the worker takes one, performs it
 * and posts results, failures and log lines to m_asyncFileOperates under m_asyncFileObj.
 * ProcessMsg, called on the main thread, moves those posts to processAFOQueue and runs the
 * callbacks without a lock. Nothing is delivered unless ProcessMsg is called, and the worker must
 * be joined before the queues are discarded or the manager is destroyed.
 */
#include "fileio/FileStreamManager.h"

#include "common/Files.h"
#include "common/InputFile.h"
#include "common/ReplaceFile.h"
#include "engine/Engine.h"
#include "engine/ErrorText.h"
#include "engine/Log.h"
#include "engine/MainThread.h"
#include "fileio/PackFiles.h"
#include "fileio/ScrambledPack.h"
#include "log/GameLog.h"

#include <array>
#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <system_error>

namespace Tessera::GameAssets {

namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(1);
constexpr std::string_view kLogPrefix = "FileStreamManager -> ";
// Accepts both slash styles; an empty path has no separator.
bool EndsWithSeparator(const std::string& path) { return !path.empty() && (path.back() == '/' || path.back() == '\\'); }

// A pack lives in a folder; a plain file's folder and name are simply put together.
std::string PathOf(const AsyncFileOperate& operate)
{
    // The folder of a plain file must bring its own separator: "a/" and "b" give "a/b", but "a"
    // and "b" give "ab". For a pack the separator is added when it is absent.
    if (operate.zipName.empty())
        return operate.LoadPath + operate.resName;
    if (operate.LoadPath.empty())
        throw std::invalid_argument("pack " + operate.zipName + " requested without a folder");
    return EndsWithSeparator(operate.LoadPath) ? operate.LoadPath + operate.zipName
                                               : operate.LoadPath + "/" + operate.zipName;
}

std::uint64_t LengthOf(const std::string& path)
{
    std::error_code error;
    const auto length = std::filesystem::file_size(path, error);
    if (error)
        throw std::filesystem::filesystem_error("length unknown", path, error);
    return length;
}

} // namespace

// The stop handler is registered before the worker starts, so there is no moment when the worker
// runs without one. The handler and the destructor may both call OnDestory; the second call finds
// m_thread empty and returns.
FileStreamManager::FileStreamManager()
    : m_workerStopHandler(EngineHost::Application::AddWorkerStopHandler([this] { OnDestory(); }))
{
    StartWorker();
}

FileStreamManager::~FileStreamManager()
{
    // The handler captures `this`, so it is removed before the object goes away.
    EngineHost::Application::RemoveWorkerStopHandler(m_workerStopHandler);
    OnDestory();
}

void FileStreamManager::StartWorker()
{
    m_thread.emplace([this](std::stop_token stop) { OnThreadRun(stop); });
}

void FileStreamManager::AddFileOperate(std::shared_ptr<AsyncFileOperate> operate)
{
    // Queueing and counting share one lock, so the worker cannot take the request and count it
    // down before it was counted up.
    std::lock_guard lock(m_lockObj);
    m_queue.push_back(std::move(operate));
    ++m_unperformed;
}

std::deque<std::shared_ptr<AsyncFileOperate>> FileStreamManager::queue() const
{
    // Returns a snapshot: the deque is copied, but its pointers still refer to the live requests.
    std::lock_guard lock(m_lockObj);
    return m_queue;
}

FileStreamManager::Backlog FileStreamManager::backlog() const
{
    AssertMainThread();
    Backlog backlog;
    {
        // Read first: a request is counted as performed only after its results are posted.
        std::lock_guard lock(m_lockObj);
        backlog.requests = m_unperformed;
    }
    // A request that finishes between the two locks is counted on both sides, for example as 1
    // request and 1 result. In the opposite order it could be missed on both and the backlog would
    // look empty while a result is waiting.
    std::lock_guard lock(m_asyncFileObj);
    backlog.results = m_asyncFileOperates.size() + processAFOQueue.size();
    return backlog;
}

void FileStreamManager::OnAsyncFileOperateDone(AsyncFileOperateCallback operate) { Post(std::move(operate)); }

void FileStreamManager::Post(Posted posted)
{
    std::lock_guard lock(m_asyncFileObj);
    m_asyncFileOperates.push_back(std::move(posted));
}

void FileStreamManager::Fail(const std::shared_ptr<AsyncFileOperate>& operate, std::uint8_t code, std::string reason)
{
    // The code is stored even when no failure callback is set, so a caller looking at the request
    // can still see it.
    operate->errorcode = code;
    if (operate->failure)
        Post(AsyncFileOperateFailure{.target = operate, .errorcode = code, .reason = std::move(reason)});
}

void FileStreamManager::ProcessMsg()
{
    AssertMainThread();
    {
        std::lock_guard lock(m_asyncFileObj);
        // Appended rather than assigned: entries may be left over from an earlier call that a
        // callback ended with an exception.
        for (auto& posted : m_asyncFileOperates)
            processAFOQueue.push_back(std::move(posted));
        m_asyncFileOperates.clear();
    }
    // No lock from here on: callbacks may queue requests or post launcher messages.
    while (!processAFOQueue.empty()) {
        // The entry is taken out before its callback runs. A callback may therefore call
        // DiscardAllAndRestart, which clears this queue, without destroying the result it was
        // given.
        Posted posted = std::move(processAFOQueue.front());
        processAFOQueue.pop_front();
        if (const auto* failure = std::get_if<FailureLine>(&posted)) {
            EngineHost::Log::Error(failure->text);
            continue;
        }
        if (const auto* failed = std::get_if<AsyncFileOperateFailure>(&posted)) {
            if (failed->target->failure)
                failed->target->failure(*failed);
            continue;
        }
        const auto& result = std::get<AsyncFileOperateCallback>(posted);
        const AsyncFileOperate& request = *result.target;
        // For the completing result `progress` runs first, then `callback`. With maxNum 3, results
        // 1 and 2 reach only `progress` and result 3 reaches both.
        if (request.progress)
            request.progress(result);
        // An entry count of 0 completes nothing, in either pack mode.
        if (result.Completes() && request.callback)
            request.callback(result);
    }
}

void FileStreamManager::OnDestory()
{
    if (!m_thread)
        return;
    // The stop is only a request: join waits until the worker has left the operation it is
    // performing. Requests still queued stay in m_queue.
    m_thread->request_stop();
    try {
        m_thread->join();
    } catch (const std::system_error& error) {
        GameLog::Log(std::string(kLogPrefix) + EngineHost::ErrorText(error));
        // m_thread stays set after a failed join, which keeps DiscardAllAndRestart from starting a
        // second worker beside it.
        return;
    }
    m_thread.reset();
}

void FileStreamManager::DiscardAllAndRestart()
{
    // The worker is joined first. If the queues were cleared while it was still busy, it could
    // post stale results afterwards and count m_unperformed down below 0.
    OnDestory();
    {
        std::lock_guard lock(m_lockObj);
        m_queue.clear();
        m_unperformed = 0;
    }
    {
        std::lock_guard lock(m_asyncFileObj);
        m_asyncFileOperates.clear();
    }
    processAFOQueue.clear();
    // Starts a new worker only if the old one was joined and released.
    if (!m_thread)
        StartWorker();
}

void FileStreamManager::OnThreadRun(std::stop_token stop)
{
    while (!stop.stop_requested()) {
        std::shared_ptr<AsyncFileOperate> operate;
        {
            // The lock covers only the removal, so callers can add requests while a long read is
            // running.
            std::lock_guard lock(m_lockObj);
            if (!m_queue.empty()) {
                operate = std::move(m_queue.front());
                m_queue.pop_front();
            }
        }
        if (operate) {
            // The count goes down only after Perform has posted its results; backlog() relies on
            // this order.
            Perform(operate, stop);
            std::lock_guard lock(m_lockObj);
            --m_unperformed;
        }
        std::this_thread::sleep_for(kPollInterval);
    }
}

void FileStreamManager::Perform(const std::shared_ptr<AsyncFileOperate>& operate, const std::stop_token& stop)
{
    // Declared outside the try so that the log line can name the path. It is still empty there if
    // PathOf itself threw.
    std::string path;
    try {
        path = PathOf(*operate);
        if (operate->IsRead)
            Read(operate, path, stop);
        else
            Write(operate, path);
    } catch (...) {
        // Nothing escapes the worker: the failure becomes a log line on the main thread.
        const char* what = operate->IsRead ? "读取失败 " : "写入失败 ";
        const std::string error = EngineHost::ErrorText(std::current_exception());
        // The log line is posted before the failure, so it is written before the request's failure
        // callback runs.
        Post(FailureLine{std::string(kLogPrefix) + what + path + ": " + error});
        Fail(operate, AsyncFileOperate::kUnreadable, error);
    }
}

void FileStreamManager::Read(
    const std::shared_ptr<AsyncFileOperate>& operate, const std::string& path, const std::stop_token& stop)
{
    if (!operate->zipName.empty() && operate->bytes) {
        // The caller holds the pack's content already (checked against its signature): the
        // file is not read again, so what was checked is what is unpacked.
        ReadPackContent(operate, *operate->bytes, path, stop);
        return;
    }
    // A missing file goes straight to Fail and so, unlike an exception caught in Perform, leaves
    // no log line.
    if (!Common::FileExists(path)) {
        Fail(operate, AsyncFileOperate::kMissingFile, "there is no file " + path);
        return;
    }
    if (!operate->zipName.empty())
        ReadPack(operate, path, stop);
    else
        ReadPlain(operate, path);
}

void FileStreamManager::ReadPlain(const std::shared_ptr<AsyncFileOperate>& operate, const std::string& path)
{
    Common::InputFile in(path);
    const std::uint64_t length = LengthOf(path);
    // A file of 7 bytes is refused, one of 8 is read.
    if (length < 8) {
        Fail(operate, AsyncFileOperate::kTooShort, path + " has " + std::to_string(length) + " bytes, fewer than 8");
        return;
    }
    auto bytes = std::make_shared<std::vector<std::uint8_t>>(static_cast<std::size_t>(length));
    in.ReadExactly(bytes->data(), length);
    // The request and its result share one vector. Both fields are set before the result is
    // posted, so the main thread sees them once it has taken the result from the locked queue.
    operate->bytes = bytes;
    operate->errorcode = AsyncFileOperate::kOk;
    OnAsyncFileOperateDone({.bytes = std::move(bytes), .resName = {}, .target = operate, .curNum = 1, .maxNum = 1});
}

void FileStreamManager::ReadPack(
    const std::shared_ptr<AsyncFileOperate>& operate, const std::string& path, const std::stop_token& stop)
{
    std::optional<Common::InputFile> in(std::in_place, path);
    const std::uint64_t length = LengthOf(path);
    // Checked before the subtraction below, which is unsigned and would wrap round for a file
    // shorter than the header.
    if (length < ScrambledPack::kMinimumFileBytes)
        throw PackReadError("pack of " + std::to_string(length) + " bytes is truncated: the layout needs at least " +
            std::to_string(ScrambledPack::kMinimumFileBytes));
    std::array<std::uint8_t, ScrambledPack::kHeaderBytes> header;
    in->ReadExactly(header.data(), header.size());
    std::vector<std::uint8_t> body(static_cast<std::size_t>(length - header.size()));
    in->ReadExactly(body.data(), body.size());
    // The reader is no longer needed and is destroyed before unpacking starts.
    in.reset();
    DeliverPackFiles(operate, ScrambledPack::FromHeaderAndBody(header, std::move(body)), path, stop);
}

void FileStreamManager::ReadPackContent(const std::shared_ptr<AsyncFileOperate>& operate,
    std::span<const std::uint8_t> content, const std::string& path, const std::stop_token& stop)
{
    // The same lower limit as for a pack read from disk; it also keeps the header copy inside the
    // content.
    if (content.size() < ScrambledPack::kMinimumFileBytes)
        throw PackReadError("pack of " + std::to_string(content.size()) +
            " bytes is truncated: the layout needs at least " + std::to_string(ScrambledPack::kMinimumFileBytes));
    std::array<std::uint8_t, ScrambledPack::kHeaderBytes> header;
    std::copy_n(content.begin(), header.size(), header.begin());
    // The body is copied out of the span, so the caller's bytes are not consumed.
    DeliverPackFiles(operate,
        ScrambledPack::FromHeaderAndBody(header, {content.begin() + header.size(), content.end()}), path, stop);
}

void FileStreamManager::DeliverPackFiles(const std::shared_ptr<AsyncFileOperate>& operate, const ScrambledPack& pack,
    const std::string& path, const std::stop_token& stop)
{
    std::int32_t files = 0;
    bool completed = false;
    // Files posted before an exception stay posted; Perform then queues the failure behind them.
    ReadPackFiles(
        pack, operate->zipReadAll, operate->resName, stop, [this, &operate, &files, &completed](PackFile file) {
            // Posted file by file, so the first modules reach the main thread early.
            AsyncFileOperateCallback result{.bytes = std::move(file.bytes),
                .resName = std::move(file.name),
                .target = operate,
                .curNum = file.curNum,
                .maxNum = file.maxNum};
            ++files;
            completed = completed || result.Completes();
            OnAsyncFileOperateDone(std::move(result));
        });
    // A stopped read is not reported as a failure, since it was cut short on purpose.
    if (completed || stop.stop_requested())
        return;
    // Without this the request's owner would wait for a completion that never comes.
    if (!operate->zipReadAll && files == 0)
        Fail(operate, AsyncFileOperate::kIncomplete,
            "pack " + path + " holds no file whose name ends with " + operate->resName);
    else
        Fail(operate, AsyncFileOperate::kIncomplete,
            "pack " + path + " gives its entry count as " + std::to_string(pack.entryCount()) + ", which the " +
                std::to_string(files) + " files it delivered never reach");
}

void FileStreamManager::Write(const std::shared_ptr<AsyncFileOperate>& operate, const std::string& path)
{
    // This copy of the pointer keeps the content alive through the write and into the result.
    const ByteArray bytes = operate->bytes;
    if (!bytes || bytes->empty())
        return;
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    std::error_code error;
    // A bare file name has no parent folder, so there is nothing to create.
    if (!folder.empty() && !std::filesystem::is_directory(folder, error)) {
        std::filesystem::create_directories(folder, error);
        // The folder is tested again because what counts is that it exists now, whoever made it.
        if (error || !std::filesystem::is_directory(folder, error))
            Fail(operate, AsyncFileOperate::kFolderNotMade, "the folder " + folder.string() + " cannot be made");
    }
    // Fail above does not leave the function; the code it stored ends the write here.
    if (operate->errorcode != AsyncFileOperate::kOk)
        return;
    // The new content goes beside the file and replaces it whole, so a failed write (a full
    // disk) keeps the earlier copy instead of leaving a cut-short file.
    Common::WriteFileReplacing(path, *bytes);
    // Posted only after the file has been replaced, as result 1 of 1, so a write completes with
    // this single result.
    OnAsyncFileOperateDone({.bytes = bytes, .resName = operate->resName, .target = operate, .curNum = 1, .maxNum = 1});
}

} // namespace Tessera::GameAssets
