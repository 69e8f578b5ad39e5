#pragma once

#include "engine/web/WebAddress.h"
#include "engine/web/WebResponse.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace EngineHost {

// Work for the readers: a local address to read, or the fetched bytes of an asset package to
// open.
struct LocalReadJob {
    std::uint64_t id = 0;
    WebAddress address; // File or PackedEntry; unused with a fetched body
    bool opensPackage = false; // open the bytes as an asset package
    bool hasFetchedBody = false; // `fetchedBody` holds the bytes (an HTTP answer)
    std::vector<std::uint8_t> fetchedBody;
    std::size_t maximumBytes = 0;
    std::chrono::milliseconds timeout{0}; // 0: none; counted from Submit
    std::shared_ptr<std::atomic<float>> progress;
};

// A small pool of threads for the slow local work of web requests: reading files and package
// entries, opening asset packages. Kept apart from the transfer thread so that no HTTP transfer
// waits for a disk. Every read is made in pieces and stops between two of them when cancelled,
// past its time limit, or when the pool stops, so stopping takes about one piece's time.
class LocalReaders {
public:
    static constexpr int kThreads = 2;

    LocalReaders();
    // Stops every job in progress and joins the threads; queued jobs are dropped.
    ~LocalReaders();
    LocalReaders(const LocalReaders&) = delete;
    LocalReaders& operator=(const LocalReaders&) = delete;

    // Any thread.
    void Submit(LocalReadJob job);
    // The job's result, if any comes, is dropped.
    void Cancel(std::uint64_t id);
    std::deque<WebTransferResult> TakeFinished();

private:
    struct Pending {
        LocalReadJob job;
        std::chrono::steady_clock::time_point deadline; // max() when there is no time limit
        std::shared_ptr<std::atomic<bool>> cancelled;
    };
    void Run(std::stop_token stop); // a reader thread
    WebResponse Perform(Pending& pending, std::stop_token stop);

    std::mutex m_lock;
    std::condition_variable_any m_workArrived;
    std::deque<Pending> m_queue; // guarded by m_lock
    std::map<std::uint64_t, std::shared_ptr<std::atomic<bool>>> m_jobs; // queued or running; guarded by m_lock
    std::deque<WebTransferResult> m_finished; // guarded by m_lock

    std::vector<std::jthread> m_threads; // last: start after every field above exists
};

} // namespace EngineHost
