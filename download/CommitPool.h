#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

namespace GamePreUpdate {

class DownloadTransfer;

// Finished transfers whose bodies are put in place off the network thread, so that creating and
// naming files overlaps with the next transfers' network work. A few threads share the file
// work; the transfers of one save path always go to the same thread, in the order they were
// handed over. Destruction concludes what was handed over, then joins.
class CommitPool {
public:
    using Conclude = std::function<void(DownloadTransfer&)>;

    // At least one thread. `concluded` follows each batch of transfers a thread concluded.
    CommitPool(int threads, Conclude conclude, std::function<void()> concluded);
    ~CommitPool();
    CommitPool(const CommitPool&) = delete;
    CommitPool& operator=(const CommitPool&) = delete;

    // Any thread.
    void Add(std::unique_ptr<DownloadTransfer> transfer);

private:
    struct Lane {
        std::mutex lock;
        std::condition_variable_any added;
        std::deque<std::unique_ptr<DownloadTransfer>> queue; // guarded by lock
        std::jthread thread;                                 // last: joined before the rest goes
    };

    void Work(Lane& lane, std::stop_token stop);

    const Conclude m_conclude;
    const std::function<void()> m_concluded;
    std::vector<std::unique_ptr<Lane>> m_lanes;
};

} // namespace GamePreUpdate
