#pragma once

#include "common/Singleton.h"
#include "fileio/AsyncFileOperate.h"

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <thread>
#include <variant>

namespace Tessera::GameAssets {

class ScrambledPack;

// Whole-file reads and writes, and reads of the scrambled code pack, on one worker thread of
// its own so that the main thread never waits for the storage.
//
// Callers queue requests with AddFileOperate (any thread). The worker polls the queue about
// once a millisecond, performs one request per pass and posts its results; ProcessMsg, on the
// main thread, hands them to the request's callbacks without holding a lock, so a callback may
// queue further requests.
//
// A failed request posts no result and its result callbacks never run: a missing file, a short
// plain file or a folder that cannot be made only set `errorcode`. A pack or file that cannot be
// read (truncated, not an archive, a damaged entry, an I/O error) also writes one error line to
// the engine's log, from ProcessMsg on the main thread. A request that carries a `failure`
// callback is told of every way it ends without completing, on the main thread too.
class FileStreamManager : public Common::Singleton<FileStreamManager> {
public:
    // Starts the worker thread; the engine's shutdown stops and joins it (OnDestory).
    FileStreamManager();
    // Stops and joins the worker.
    ~FileStreamManager();
    FileStreamManager(const FileStreamManager&) = delete;
    FileStreamManager& operator=(const FileStreamManager&) = delete;

    // Any thread.
    void AddFileOperate(std::shared_ptr<AsyncFileOperate> operate);
    // Main thread, once per frame: dispatches the results posted so far.
    void ProcessMsg();
    // Worker thread: posts one result.
    void OnAsyncFileOperateDone(AsyncFileOperateCallback operate);
    // Main thread: stops and joins the worker; later requests wait in the queue.
    void OnDestory();

    // Requests not yet taken by the worker (a copy taken under the queue's lock).
    std::deque<std::shared_ptr<AsyncFileOperate>> queue() const;
    // Whether the worker thread is there (not stopped by OnDestory).
    bool thread() const { return m_thread.has_value(); }
    // What is still to happen (main thread): requests queued or being performed, and results
    // posted but not yet handed to their callbacks. Both none: every request so far has ended.
    struct Backlog {
        std::size_t requests = 0;
        std::size_t results = 0;
    };
    Backlog backlog() const;

    // Stops the worker, forgets every queued request and pending result, and starts a fresh
    // worker: the service as new, for the next launch in this process (a test, the host's next
    // run). The shared instance itself is never replaced.
    void DiscardAllAndRestart();

private:
    // An error line that the worker leaves for the main thread to write.
    struct FailureLine {
        std::string text;
    };
    using Posted = std::variant<AsyncFileOperateCallback, FailureLine, AsyncFileOperateFailure>;

    void StartWorker();
    void OnThreadRun(std::stop_token stop);
    void Perform(const std::shared_ptr<AsyncFileOperate>& operate, const std::stop_token& stop);
    void Read(const std::shared_ptr<AsyncFileOperate>& operate, const std::string& path, const std::stop_token& stop);
    void ReadPlain(const std::shared_ptr<AsyncFileOperate>& operate, const std::string& path);
    void ReadPack(
        const std::shared_ptr<AsyncFileOperate>& operate, const std::string& path, const std::stop_token& stop);
    void ReadPackContent(const std::shared_ptr<AsyncFileOperate>& operate, std::span<const std::uint8_t> content,
        const std::string& path, const std::stop_token& stop);
    // `path` names the pack in failures.
    void DeliverPackFiles(const std::shared_ptr<AsyncFileOperate>& operate, const ScrambledPack& pack,
        const std::string& path, const std::stop_token& stop);
    void Write(const std::shared_ptr<AsyncFileOperate>& operate, const std::string& path);
    void Post(Posted posted);
    // Sets `errorcode` and tells the request's failure callback, when it has one.
    void Fail(const std::shared_ptr<AsyncFileOperate>& operate, std::uint8_t code, std::string reason);

    mutable std::mutex m_lockObj;
    std::deque<std::shared_ptr<AsyncFileOperate>> m_queue; // guarded by m_lockObj
    std::size_t m_unperformed = 0; // guarded by m_lockObj: queued or in hand

    mutable std::mutex m_asyncFileObj;
    std::deque<Posted> m_asyncFileOperates; // guarded by m_asyncFileObj

    std::deque<Posted> processAFOQueue; // main thread only

    std::optional<std::jthread> m_thread; // main thread only (created, stopped, joined there)
    int m_workerStopHandler = 0;
};

} // namespace Tessera::GameAssets
