#include "download/CommitPool.h"

#include "download/DownloadTransfer.h"
#include "engine/ThreadName.h"

#include <algorithm>
#include <utility>

namespace GamePreUpdate {

CommitPool::CommitPool(int threads, Conclude conclude, std::function<void()> concluded)
    : m_conclude(std::move(conclude))
    , m_concluded(std::move(concluded))
{
    for (int index = 0; index < std::max(threads, 1); ++index)
        m_threads.emplace_back([this](std::stop_token stop) { Serve(stop); });
}

CommitPool::~CommitPool()
{
    {
        // Set before any thread sees its own stop, so that the thread ending the last strand
        // knows to wake those waiting for it, whether or not its own stop has come yet.
        std::lock_guard lock(m_lock);
        m_stopping = true;
    }
    for (auto& thread : m_threads)
        thread.request_stop();
    for (auto& thread : m_threads)
        thread.join();
}

bool CommitPool::Queue(const std::string& savePath, Work work)
{
    const auto strand = m_strands.try_emplace(savePath).first;
    strand->second.queue.push_back(std::move(work));
    if (strand->second.taken || strand->second.queue.size() > 1)
        return false; // a thread is on it, or it already waits for one
    m_ready.push_back(strand);
    return true;
}

void CommitPool::Add(std::vector<std::unique_ptr<DownloadTransfer>>& transfers)
{
    std::size_t ready = 0;
    {
        std::lock_guard lock(m_lock);
        for (auto& transfer : transfers) {
            const std::string& savePath = transfer->request()->savePath;
            ready += Queue(savePath, {std::move(transfer), {}}) ? 1 : 0;
        }
    }
    transfers.clear();
    if (ready >= m_threads.size())
        m_added.notify_all();
    else
        for (; ready > 0; --ready)
            m_added.notify_one();
}

void CommitPool::Run(const std::string& savePath, std::function<void()> work)
{
    bool ready = false;
    {
        std::lock_guard lock(m_lock);
        ready = Queue(savePath, {nullptr, std::move(work)});
    }
    if (ready)
        m_added.notify_one();
}

void CommitPool::Serve(std::stop_token stop)
{
    EngineHost::NameThisThread("download-files");
    // The strands taken in one batch, each with the work taken from it.
    std::deque<std::pair<Strands::iterator, std::deque<Work>>> batch; // a deque: Work only moves
    std::unique_lock lock(m_lock);
    for (;;) {
        // A stop still runs what was handed over: bodies depend on it. Work that a running strand
        // hands over comes back to m_ready, so a thread leaves only once no strand is left.
        m_added.wait(lock, stop, [this] { return !m_ready.empty(); });
        if (m_ready.empty()) {
            if (m_strands.empty())
                return;
            // Stopping, with another thread still on a strand that may hand over more.
            m_added.wait(lock, [this] { return !m_ready.empty() || m_strands.empty(); });
            continue;
        }
        // This thread's share of the strands waiting: each batch that concludes wakes the network
        // thread, whose time sets the pace of the downloads, so a backlog is taken a few at a time.
        const std::size_t share = (m_ready.size() + m_threads.size() - 1) / m_threads.size();
        for (std::size_t index = 0; index < share; ++index) {
            const auto strand = m_ready.front();
            m_ready.pop_front();
            strand->second.taken = true;
            batch.emplace_back(strand, std::move(strand->second.queue));
            strand->second.queue.clear();
        }
        lock.unlock();

        bool concluded = false;
        for (auto& [strand, taken] : batch)
            for (auto& work : taken) {
                if (work.transfer) {
                    m_conclude(std::move(work.transfer));
                    concluded = true;
                } else {
                    work.run();
                }
            }
        if (concluded)
            m_concluded();

        lock.lock();
        std::size_t requeued = 0;
        for (auto& [strand, taken] : batch) {
            strand->second.taken = false;
            if (!strand->second.queue.empty()) {
                m_ready.push_back(strand); // behind the strands that waited meanwhile
                ++requeued;
            } else {
                m_strands.erase(strand);
            }
        }
        batch.clear();
        if (requeued > 1)
            m_added.notify_all(); // this thread takes one share; the others, the rest
        if (m_strands.empty() && m_stopping)
            m_added.notify_all(); // the threads waiting for the last strand to end
    }
}

} // namespace GamePreUpdate
