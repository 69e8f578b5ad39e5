#include "download/CommitPool.h"

#include "download/DownloadTransfer.h"

#include <pthread.h>

#include <algorithm>

namespace GamePreUpdate {

CommitPool::CommitPool(int threads, Conclude conclude, std::function<void()> concluded)
    : m_conclude(std::move(conclude))
    , m_concluded(std::move(concluded))
{
    for (int index = 0; index < std::max(threads, 1); ++index) {
        auto& lane = *m_lanes.emplace_back(std::make_unique<Lane>());
        lane.thread = std::jthread([this, &lane](std::stop_token stop) { Work(lane, stop); });
    }
}

CommitPool::~CommitPool()
{
    for (auto& lane : m_lanes)
        lane->thread.request_stop();
    for (auto& lane : m_lanes)
        lane->thread.join();
}

void CommitPool::Add(std::unique_ptr<DownloadTransfer> transfer)
{
    Lane& lane = *m_lanes[std::hash<std::string>{}(transfer->request()->savePath) % m_lanes.size()];
    {
        std::lock_guard lock(lane.lock);
        lane.queue.push_back(std::move(transfer));
    }
    lane.added.notify_one();
}

void CommitPool::Work(Lane& lane, std::stop_token stop)
{
    pthread_setname_np(pthread_self(), "download-files"); // for debuggers and profilers
    std::deque<std::unique_ptr<DownloadTransfer>> taken;
    for (;;) {
        {
            std::unique_lock lock(lane.lock);
            // A stop still concludes what was handed over: those bodies are complete.
            lane.added.wait(lock, stop, [&lane] { return !lane.queue.empty(); });
            if (lane.queue.empty())
                return;
            taken.swap(lane.queue);
        }
        for (auto& transfer : taken)
            m_conclude(*transfer);
        taken.clear();
        m_concluded();
    }
}

} // namespace GamePreUpdate
