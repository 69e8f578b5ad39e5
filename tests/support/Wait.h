#pragma once

#include "engine/Engine.h"

#include <chrono>
#include <functional>
#include <thread>

namespace TestSupport {

// Steps the engine (16 ms of engine time a frame) until `done` holds or `deadline` of real
// time has passed; returns whether it holds. For waits on workers and transfers: the engine's
// clock is not what is awaited, so each pass yields the processor instead of sleeping.
inline bool StepUntil(EngineHost::Engine& engine, const std::function<bool()>& done,
    std::chrono::milliseconds deadline = std::chrono::seconds(20))
{
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        engine.Step(0.016f);
        std::this_thread::yield();
    }
    return true;
}

// Polls `done` without an engine until it holds or the deadline passes.
inline bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds deadline = std::chrono::seconds(20))
{
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::yield();
    }
    return true;
}

} // namespace TestSupport
