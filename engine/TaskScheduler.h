#pragma once

#include "engine/Task.h"

#include <cstdint>
#include <map>
#include <memory>

namespace EngineHost {

class Component;

// Runs the stepped tasks of one engine. Main thread only.
class TaskScheduler {
public:
    TaskScheduler() = default;
    ~TaskScheduler();
    TaskScheduler(const TaskScheduler&) = delete;
    TaskScheduler& operator=(const TaskScheduler&) = delete;

    // Runs the task at once up to its first wait. A task that ends in that first run has no
    // lasting handle (IsRunning is false for it). `keepAlive` (the routine object that made the
    // task) is released after the task.
    TaskHandle Start(const Component* owner, Task task, std::shared_ptr<void> keepAlive = nullptr);
    void Stop(TaskHandle handle);
    void StopAll(const Component* owner);
    bool IsRunning(TaskHandle handle) const;
    std::size_t Count() const { return m_tasks.size(); }

    // Resumes every task of `phase` whose wait is over. Called by the engine each frame.
    void RunPhase(TaskPhase phase, std::uint64_t frame);

private:
    struct Entry {
        const Component* owner = nullptr;
        Task::Handle handle;
        std::shared_ptr<void> keepAlive;
        bool stopped = false;
        bool running = false;
    };

    void Resume(std::uint64_t id);
    bool WaitIsOver(Entry& entry);
    // Destroys the frame unless it is running; a running one is reclaimed when it yields.
    void Reclaim(std::uint64_t id);

    std::uint64_t m_nextId = 1;
    std::map<std::uint64_t, std::unique_ptr<Entry>> m_tasks;
};

} // namespace EngineHost
