#pragma once

#include "engine/web/HttpTransfer.h"
#include "engine/web/WebAddress.h"
#include "engine/web/WebRequestSettings.h"
#include "engine/web/WebResponse.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace EngineHost {

// A transfer handed to the transfer thread.
struct WebTransferJob {
    std::uint64_t id = 0;
    WebAddress address;
    WebRequestSettings settings;
    std::chrono::milliseconds timeout{0}; // the whole transfer's time limit; 0: none
    std::shared_ptr<std::atomic<float>> progress;
};

// The thread that runs every HTTP(S) transfer on a libcurl multi handle; nothing slower than a
// socket runs here (local reads and package opening have threads of their own). Jobs and
// cancellations come in through one locked queue, results go out through another; the thread
// never calls back. Stopping aborts what is in flight.
class WebTransferThread {
public:
    WebTransferThread();
    // Stops and joins the thread.
    ~WebTransferThread();
    WebTransferThread(const WebTransferThread&) = delete;
    WebTransferThread& operator=(const WebTransferThread&) = delete;

    // Any thread.
    void Submit(WebTransferJob job);
    void Cancel(std::uint64_t id);
    std::deque<WebTransferResult> TakeFinished();

private:
    void Run(std::stop_token stop);
    void TakeIncoming(); // transfer thread
    void Start(WebTransferJob job);
    void Abort(std::uint64_t id);
    void CollectFinished();
    void Publish(std::uint64_t id, WebResponse response);

    CURLM* m_multi = nullptr; // created before the thread starts, cleaned up after it ends

    std::mutex m_incomingLock;
    std::vector<WebTransferJob> m_incoming; // guarded by m_incomingLock
    std::vector<std::uint64_t> m_cancellations; // guarded by m_incomingLock

    std::mutex m_finishedLock;
    std::deque<WebTransferResult> m_finished; // guarded by m_finishedLock

    // Transfer thread only.
    std::map<std::uint64_t, std::unique_ptr<HttpTransfer>> m_running;

    std::jthread m_thread; // last: starts after every field above exists
};

} // namespace EngineHost
