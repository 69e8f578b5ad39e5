#include "download/CommitPool.h"

#include "download/DownloadTransfer.h"
#include "engine/ThreadName.h"

#include <algorithm>

namespace GamePreUpdate {

CommitPool::CommitPool(int threads, Conclude conclude, std::function<void()> concluded)
    : m_conclude(std::move(conclude))
    , m_concluded(std::move(concluded))
{
    for (int index = 0; index < std::max(threads, 1); ++index) {
        auto& lane = *m_lanes.emplace_back(std::make_unique<Lane>());
        lane.thread = std::jthread([this, &lane](std::stop_token stop) { Serve(lane, stop); });
    }
}

CommitPool::~CommitPool()
{
    for (auto& lane : m_lanes)
        lane->thread.request_stop();
    for (auto& lane : m_lanes)
        lane->thread.join();
}

std::size_t CommitPool::IndexOf(const std::string& savePath) const
{
    return std::hash<std::string>{}(savePath) % m_lanes.size();
}

void CommitPool::Add(std::vector<std::unique_ptr<DownloadTransfer>>& transfers)
{
    std::vector<bool> added(m_lanes.size(), false);
    for (auto& transfer : transfers) {
        const std::size_t index = IndexOf(transfer->request()->savePath);
        std::lock_guard lock(m_lanes[index]->lock);
        m_lanes[index]->queue.push_back({std::move(transfer), {}});
        added[index] = true;
    }
    transfers.clear();
    for (std::size_t index = 0; index < m_lanes.size(); ++index) {
        if (added[index])
            m_lanes[index]->added.notify_one();
    }
}

void CommitPool::Run(const std::string& savePath, std::function<void()> work)
{
    Lane& lane = *m_lanes[IndexOf(savePath)];
    {
        std::lock_guard lock(lane.lock);
        lane.queue.push_back({nullptr, std::move(work)});
    }
    lane.added.notify_one();
}

void CommitPool::Serve(Lane& lane, std::stop_token stop)
{
    EngineHost::NameThisThread("download-files");
    std::deque<Work> taken;
    for (;;) {
        {
            std::unique_lock lock(lane.lock);
            // A stop still runs what was handed over: bodies depend on it.
            lane.added.wait(lock, stop, [&lane] { return !lane.queue.empty(); });
            if (lane.queue.empty())
                return;
            taken.swap(lane.queue);
        }
        bool concluded = false;
        for (auto& work : taken) {
            if (work.transfer) {
                m_conclude(std::move(work.transfer));
                concluded = true;
            } else {
                work.run();
            }
        }
        taken.clear();
        if (concluded)
            m_concluded();
    }
}

} // namespace GamePreUpdate
