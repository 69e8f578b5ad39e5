#pragma once

#include <coroutine>
#include <cstdint>
#include <exception>
#include <functional>
#include <utility>

namespace EngineHost {

class Component;

// When a suspended task is looked at again within a frame.
enum class TaskPhase {
    AfterUpdate, // after every component's per-frame step
    EndOfFrame, // after every other task of the frame
};

// What a suspended task waits for. `ready` is asked once per frame in `phase`, never in the
// frame in which the task suspended.
struct TaskWait {
    TaskPhase phase = TaskPhase::AfterUpdate;
    std::function<bool()> ready; // empty: ready at the next look
    std::uint64_t suspendedFrame = 0;
};

// A stepped task: a routine of a component that the engine resumes once per frame until it
// ends. Write it as a coroutine returning Task and start it with Component::StartTask.
//
// A task outlives the call that made it, so what it uses must too. Its parameters are copied
// into the task when taken by value; references and `this` must point at something that lives
// as long as the task (the component itself does: its tasks stop when it is destroyed). A
// lambda's captures are NOT part of the task: they live in the lambda object. So:
//   host.StartTask(Fade(0.5f));                       // member coroutine, by-value parameters
//   host.StartTask([&log, step]() -> Task { ... });   // the lambda itself: StartTask keeps it
//   host.StartTask([](Log& log, int step) -> Task { ... }(log, step)); // no captures
// but never `host.StartTask([step]() -> Task { ... }())`: that lambda object is a temporary and
// its captures are gone by the task's first wait.
//
// An exception escaping a task ends it and is written to the log with the task's component.
class [[nodiscard]] Task {
public:
    struct promise_type {
        TaskWait wait;
        std::exception_ptr error;

        Task get_return_object() { return Task(std::coroutine_handle<promise_type>::from_promise(*this)); }
        std::suspend_always initial_suspend() noexcept { return {}; }
        std::suspend_always final_suspend() noexcept { return {}; }
        void return_void() { }
        void unhandled_exception() { error = std::current_exception(); }
    };
    using Handle = std::coroutine_handle<promise_type>;

    Task() = default;
    Task(Task&& other) noexcept
        : m_handle(std::exchange(other.m_handle, {}))
    {
    }
    Task& operator=(Task&& other) noexcept
    {
        if (this != &other) {
            Reset();
            m_handle = std::exchange(other.m_handle, {});
        }
        return *this;
    }
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;
    ~Task() { Reset(); }

    explicit operator bool() const { return static_cast<bool>(m_handle); }
    Handle Release() { return std::exchange(m_handle, {}); }

private:
    explicit Task(Handle handle)
        : m_handle(handle)
    {
    }
    void Reset()
    {
        if (m_handle)
            m_handle.destroy();
        m_handle = {};
    }

    Handle m_handle;
};

// Identifies a started task; 0 is no task.
struct TaskHandle {
    std::uint64_t id = 0;
    explicit operator bool() const { return id != 0; }
    bool operator==(const TaskHandle&) const = default;
};

namespace Detail {
std::uint64_t CurrentFrame();
double CurrentTime();
} // namespace Detail

// Base of the awaitables: suspends the task with a wait description.
struct TaskAwaitable {
    TaskWait wait;
    bool await_ready() const noexcept { return false; }
    void await_suspend(Task::Handle handle)
    {
        wait.suspendedFrame = Detail::CurrentFrame();
        handle.promise().wait = std::move(wait);
    }
    void await_resume() const noexcept { }
};

// Waits one frame.
struct NextFrame : TaskAwaitable {
    NextFrame() { wait.phase = TaskPhase::AfterUpdate; }
};

// Waits until the end of the current frame's task pass (after every other task).
struct EndOfFrame : TaskAwaitable {
    EndOfFrame() { wait.phase = TaskPhase::EndOfFrame; }
    // Unlike the others, this wait ends within the frame in which it began.
};

// Waits `seconds` of engine time: resumes in the first frame whose engine time is at or after
// the time of suspension plus `seconds`.
struct WaitForSeconds : TaskAwaitable {
    explicit WaitForSeconds(float seconds)
    {
        const double resumeAt = Detail::CurrentTime() + seconds;
        wait.ready = [resumeAt] { return Detail::CurrentTime() >= resumeAt; };
    }
};

// Waits until `condition` holds; asked once per frame.
struct WaitUntil : TaskAwaitable {
    explicit WaitUntil(std::function<bool()> condition) { wait.ready = std::move(condition); }
};

} // namespace EngineHost
