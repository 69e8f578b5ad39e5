#pragma once

#include "engine/Engine.h"
#include "engine/FrameWake.h"
#include "engine/ThreadName.h"

#include <atomic>
#include <exception>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

namespace GamePreUpdate {

// One piece of a phase whose cost grows with the number or size of files (a version list read,
// decoded or compared, the cache flushed and the list replaced), run on a thread of its own so
// that no frame waits for it. The phase's stepped task waits until `done()` and takes the result
// on the main thread. Destruction waits for the work to end. Its end wakes the frame loop, so the
// task goes on in the next frame at once rather than a frame interval later.
template <class Result>
class BackgroundWork {
public:
    enum class OnEnd {
        WakeFrames, // a task waits for the result
        Quiet, // nothing waits: the frames keep their pace
    };
    // Main thread. `threadName`: at most 15 characters, for debuggers and profilers. When no
    // thread can be started the work runs here and now: slower for the frame, the same for the
    // launch.
    template <class Work>
    BackgroundWork(const char* threadName, Work work, OnEnd onEnd = OnEnd::WakeFrames)
    {
        if (onEnd == OnEnd::WakeFrames && EngineHost::Engine::HasCurrent())
            m_frameWake = EngineHost::Engine::Current().frameWake();
        try {
            m_thread = std::jthread([this, threadName, work = std::move(work)]() mutable {
                EngineHost::NameThisThread(threadName);
                Run(work);
            });
        } catch (const std::system_error&) {
            Run(work);
        }
    }
    BackgroundWork(const BackgroundWork&) = delete;
    BackgroundWork& operator=(const BackgroundWork&) = delete;

    bool done() const { return m_done.load(std::memory_order_acquire); }
    // Blocks until the work has ended: for the rare caller that cannot go on without it.
    void Wait()
    {
        if (m_thread.joinable())
            m_thread.join();
    }
    // Once done, at most once: the result, or the work's exception raised again.
    Result Take()
    {
        if (m_error)
            std::rethrow_exception(m_error);
        return std::move(*m_result);
    }

private:
    template <class Work>
    void Run(Work& work)
    {
        try {
            m_result.emplace(work());
        } catch (...) {
            m_error = std::current_exception();
        }
        m_done.store(true, std::memory_order_release);
        if (m_frameWake)
            m_frameWake->Wake();
    }

    std::optional<Result> m_result; // written by the work before `m_done`, read after it
    std::exception_ptr m_error; // likewise
    std::atomic<bool> m_done{false};
    std::shared_ptr<EngineHost::FrameWake> m_frameWake; // set before the work starts
    std::jthread m_thread; // last: joined before the rest goes
};

} // namespace GamePreUpdate
