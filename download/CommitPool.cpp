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

CommitPool::Lane& CommitPool::LaneOf(const std::string& savePath)
{
    return *m_lanes[std::hash<std::string>{}(savePath) % m_lanes.size()];
}

void CommitPool::Add(std::unique_ptr<DownloadTransfer> transfer)
{
    Lane& lane = LaneOf(transfer->request()->savePath);
    // Shared only to fit a copyable function; the lane is its one owner.
    std::shared_ptr<DownloadTransfer> owned = std::move(transfer);
    Queue(lane, {[this, owned] { m_conclude(*owned); }, true});
}

void CommitPool::Run(const std::string& savePath, std::function<void()> work)
{
    Queue(LaneOf(savePath), {std::move(work), false});
}

void CommitPool::Queue(Lane& lane, Work work)
{
    {
        std::lock_guard lock(lane.lock);
        lane.queue.push_back(std::move(work));
    }
    lane.added.notify_one();
}

void CommitPool::Serve(Lane& lane, std::stop_token stop)
{
    pthread_setname_np(pthread_self(), "download-files"); // for debuggers and profilers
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
            work.run();
            concluded |= work.concludes;
        }
        taken.clear(); // a concluded transfer goes here, on its lane
        if (concluded)
            m_concluded();
    }
}

} // namespace GamePreUpdate
