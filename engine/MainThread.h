#pragma once

#include <thread>

namespace EngineHost {

// The main thread runs every engine step, every stepped task and every callback. It is the
// thread that created the running engine, or, before any engine exists, the thread that ran
// static initialisation.
class MainThread {
public:
    static std::thread::id Id();
    static bool IsCurrent();
    // Called by the engine on the thread that creates it.
    static void MakeCurrentThreadMain();
};

} // namespace EngineHost

// Debug-build check that a main-thread function runs on the main thread.
#ifdef NDEBUG
#define AssertMainThread() ((void)0)
#else
#include <cassert>
#define AssertMainThread() assert(::EngineHost::MainThread::IsCurrent() && "must run on the main thread")
#endif
