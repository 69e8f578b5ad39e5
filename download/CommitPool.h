#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace GamePreUpdate {

class DownloadTransfer;

// The file work of transfers, done off the network thread so that it overlaps with the next
// transfers' network work: writing bodies' buffers and putting finished bodies in place. A few
// threads share it; the work of one save path always goes to the same thread and runs in the
// order it was handed over, so a body's writes come before its commit. Destruction runs what
// was handed over, then joins.
class CommitPool {
public:
    // Takes the transfer; it may hand it back to the thread that made it, to be freed there.
    using Conclude = std::function<void(std::unique_ptr<DownloadTransfer>)>;

    // At least one thread. `concluded` follows each batch of work in which a thread concluded
    // a transfer.
    CommitPool(int threads, Conclude conclude, std::function<void()> concluded);
    ~CommitPool();
    CommitPool(const CommitPool&) = delete;
    CommitPool& operator=(const CommitPool&) = delete;

    // Any thread: concludes the finished transfers, each on its save path's thread; each thread
    // is woken once. Leaves `transfers` empty.
    void Add(std::vector<std::unique_ptr<DownloadTransfer>>& transfers);
    // Any thread: runs `work` on `savePath`'s thread. It must not throw.
    void Run(const std::string& savePath, std::function<void()> work);

private:
    // A transfer to conclude, or other work.
    struct Work {
        std::unique_ptr<DownloadTransfer> transfer;
        std::function<void()> run;
    };
    struct Lane {
        std::mutex lock;
        std::condition_variable_any added;
        std::deque<Work> queue; // guarded by lock
        std::jthread thread; // last: joined before the rest goes
    };

    std::size_t IndexOf(const std::string& savePath) const;
    void Serve(Lane& lane, std::stop_token stop);

    const Conclude m_conclude;
    const std::function<void()> m_concluded;
    std::vector<std::unique_ptr<Lane>> m_lanes;
};

} // namespace GamePreUpdate
