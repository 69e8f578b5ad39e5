#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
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
// threads share it. The work of one save path runs in the order it was handed over and never on
// two threads at once, so a body's writes come before its commit; any free thread takes a save
// path's next work, so one busy body (a large one, or one being hashed) holds back no other.
// Destruction runs what was handed over, then joins.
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

    // Any thread: concludes the finished transfers, each after the work handed over before for
    // its save path. Leaves `transfers` empty.
    void Add(std::vector<std::unique_ptr<DownloadTransfer>>& transfers);
    // Any thread: runs `work` after the work handed over before for `savePath`. It must not throw.
    void Run(const std::string& savePath, std::function<void()> work);

private:
    // A transfer to conclude, or other work.
    struct Work {
        std::unique_ptr<DownloadTransfer> transfer;
        std::function<void()> run;
    };
    // The work of one save path not yet taken, and whether a thread is on it. A strand waits in
    // m_ready while it has work and no thread; it goes once it has neither.
    struct Strand {
        std::deque<Work> queue;
        bool taken = false;
    };
    using Strands = std::map<std::string, Strand>;

    // Called with m_lock held; returns whether a thread should be woken.
    bool Queue(const std::string& savePath, Work work);
    void Serve(std::stop_token stop);

    const Conclude m_conclude;
    const std::function<void()> m_concluded;
    std::mutex m_lock;
    std::condition_variable_any m_added;
    Strands m_strands; // guarded by m_lock; few at a time: those with work handed over
    std::deque<Strands::iterator> m_ready; // guarded by m_lock; a map's iterators stay valid
    bool m_stopping = false; // guarded by m_lock; set once destruction begins
    std::vector<std::jthread> m_threads; // last: joined before the rest goes
};

} // namespace GamePreUpdate
