#include "engine/TaskScheduler.h"

#include "engine/Contained.h"
#include "engine/MainThread.h"

#include <vector>

namespace EngineHost {

TaskScheduler::~TaskScheduler()
{
    for (auto& [id, entry] : m_tasks)
        entry->handle.destroy();
}

TaskHandle TaskScheduler::Start(const Component* owner, Task task, std::shared_ptr<void> keepAlive)
{
    AssertMainThread();
    if (!task)
        return {};
    const std::uint64_t id = m_nextId++;
    auto entry = std::make_unique<Entry>();
    entry->owner = owner;
    entry->handle = task.Release();
    entry->keepAlive = std::move(keepAlive);
    m_tasks.emplace(id, std::move(entry));
    Resume(id);
    return m_tasks.contains(id) ? TaskHandle{id} : TaskHandle{};
}

void TaskScheduler::Stop(TaskHandle handle)
{
    AssertMainThread();
    auto it = m_tasks.find(handle.id);
    if (it == m_tasks.end())
        return;
    it->second->stopped = true;
    Reclaim(handle.id);
}

void TaskScheduler::StopAll(const Component* owner)
{
    AssertMainThread();
    std::vector<std::uint64_t> ids;
    for (auto& [id, entry] : m_tasks) {
        if (entry->owner == owner)
            ids.push_back(id);
    }
    for (std::uint64_t id : ids) {
        m_tasks.at(id)->stopped = true;
        Reclaim(id);
    }
}

bool TaskScheduler::IsRunning(TaskHandle handle) const
{
    auto it = m_tasks.find(handle.id);
    return it != m_tasks.end() && !it->second->stopped;
}

void TaskScheduler::RunPhase(TaskPhase phase, std::uint64_t frame)
{
    AssertMainThread();
    // Tasks started during this pass wait for the next frame; take the ids first.
    std::vector<std::uint64_t> ids;
    ids.reserve(m_tasks.size());
    for (auto& [id, entry] : m_tasks)
        ids.push_back(id);

    for (std::uint64_t id : ids) {
        auto it = m_tasks.find(id);
        if (it == m_tasks.end() || it->second->stopped || it->second->running)
            continue;
        const TaskWait& wait = it->second->handle.promise().wait;
        if (wait.phase != phase)
            continue;
        if (phase == TaskPhase::AfterUpdate && wait.suspendedFrame >= frame)
            continue;
        if (WaitIsOver(*it->second))
            Resume(id);
        else if (it->second->stopped)
            Reclaim(id);
    }
}

bool TaskScheduler::WaitIsOver(Entry& entry)
{
    const TaskWait& wait = entry.handle.promise().wait;
    if (!wait.ready)
        return true;
    bool over = false;
    // The condition lives in the task's frame: while it runs, a stop only marks the task.
    entry.running = true;
    // A condition that throws ends its task, like the task throwing.
    if (!RunContained([&] { over = wait.ready(); }, [&] { return ComponentOrigin("wait of a task", entry.owner); }))
        entry.stopped = true;
    entry.running = false;
    return over && !entry.stopped;
}

void TaskScheduler::Resume(std::uint64_t id)
{
    Entry& entry = *m_tasks.at(id);
    entry.handle.promise().wait = {};
    entry.running = true;
    entry.handle.resume();
    // The entry may not have moved: map nodes are stable and a running entry is never erased.
    entry.running = false;
    if (entry.handle.promise().error) {
        LogEscapedException(entry.handle.promise().error, ComponentOrigin("task", entry.owner));
        entry.handle.promise().error = nullptr;
        entry.stopped = true;
    }
    if (entry.handle.done())
        entry.stopped = true;
    if (entry.stopped)
        Reclaim(id);
}

void TaskScheduler::Reclaim(std::uint64_t id)
{
    auto it = m_tasks.find(id);
    if (it == m_tasks.end() || it->second->running)
        return;
    std::unique_ptr<Entry> entry = std::move(it->second);
    m_tasks.erase(it);
    entry->handle.destroy(); // before the routine object it may still refer to
}

} // namespace EngineHost
