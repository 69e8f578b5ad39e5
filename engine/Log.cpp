#include "engine/Log.h"

#include "engine/ErrorText.h"
#include "engine/MainThread.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace EngineHost {
namespace {

struct SinkSlot {
    Log::Sink sink;
    int calls = 0; // calls in progress on any thread; guarded by LogState::sinkLock
};

struct LogState {
    // Held only to look at the sinks, never while a sink runs or the console is written: a
    // stalled sink or pipe holds up the thread that writes to it, and no other.
    std::mutex sinkLock;
    std::condition_variable sinkIdle; // a slot's calls reached 0
    std::map<int, std::shared_ptr<SinkSlot>> sinks; // guarded by sinkLock
    std::map<int, Log::Hook> hooks; // main thread only
    std::atomic<int> nextId{1};
    std::atomic<bool> consoleEnabled{true};
};

LogState& State()
{
    static LogState state;
    return state;
}

// Counts a call in progress on a slot, so that RemoveSink can wait for it to end.
class SinkCall {
public:
    explicit SinkCall(std::shared_ptr<SinkSlot> slot)
        : m_slot(std::move(slot))
    {
        ++m_slot->calls; // the caller holds sinkLock
    }
    SinkCall(SinkCall&& other) noexcept = default;
    SinkCall& operator=(SinkCall&&) = delete;
    ~SinkCall()
    {
        if (!m_slot)
            return;
        LogState& state = State();
        std::lock_guard lock(state.sinkLock);
        if (--m_slot->calls == 0)
            state.sinkIdle.notify_all();
    }
    void Run(const std::string& message, LogLevel level) const { m_slot->sink(message, level); }

private:
    std::shared_ptr<SinkSlot> m_slot;
};

} // namespace

std::string_view LogLevelName(LogLevel level)
{
    switch (level) {
    case LogLevel::Error: return "Error";
    case LogLevel::Assert: return "Assert";
    case LogLevel::Warning: return "Warning";
    case LogLevel::Info: return "Info";
    case LogLevel::Exception: return "Exception";
    }
    return "Unknown";
}

std::string Log::StackTraceOf(EngineHost::CallerLocation where)
{
    std::string text = where.function_name();
    text += " (at ";
    text += where.file_name();
    text += ':';
    text += std::to_string(where.line());
    text += ")\n";
    return text;
}

void Log::Info(std::string_view message, EngineHost::CallerLocation where)
{
    Write(LogLevel::Info, message, StackTraceOf(where));
}

void Log::Warning(std::string_view message, EngineHost::CallerLocation where)
{
    Write(LogLevel::Warning, message, StackTraceOf(where));
}

void Log::Error(std::string_view message, EngineHost::CallerLocation where)
{
    Write(LogLevel::Error, message, StackTraceOf(where));
}

void Log::Exception(const std::exception& error, EngineHost::CallerLocation where)
{
    Write(LogLevel::Exception, ErrorText(error), StackTraceOf(where));
}

void Log::Exception(const std::exception_ptr& error, EngineHost::CallerLocation where)
{
    Write(LogLevel::Exception, ErrorText(error), StackTraceOf(where));
}

void Log::Write(LogLevel level, std::string_view message, const std::string& stackTrace)
{
    LogState& state = State();
    const std::string text(message);
    std::vector<SinkCall> calls;
    {
        std::lock_guard lock(state.sinkLock);
        calls.reserve(state.sinks.size());
        for (const auto& [id, slot] : state.sinks)
            calls.emplace_back(slot);
    }
    // One thread's messages reach the console and each sink in the order it wrote them; the
    // lines of different threads may interleave.
    if (state.consoleEnabled.load()) {
        FILE* out = (level == LogLevel::Info) ? stdout : stderr;
        std::fprintf(out, "[%.*s] %s\n", static_cast<int>(LogLevelName(level).size()), LogLevelName(level).data(),
                     text.c_str());
    }
    for (const SinkCall& call : calls)
        call.Run(text, level);
    calls.clear();
    if (!MainThread::IsCurrent())
        return;
    // A hook may add or remove hooks; call a snapshot.
    const auto hooks = state.hooks;
    for (auto& [id, hook] : hooks)
        hook(text, stackTrace, level);
}

int Log::AddHook(Hook hook)
{
    AssertMainThread();
    const int id = State().nextId++;
    State().hooks.emplace(id, std::move(hook));
    return id;
}

void Log::RemoveHook(int id)
{
    AssertMainThread();
    State().hooks.erase(id);
}

int Log::AddSink(Sink sink)
{
    LogState& state = State();
    const int id = state.nextId++;
    auto slot = std::make_shared<SinkSlot>();
    slot->sink = std::move(sink);
    std::lock_guard lock(state.sinkLock);
    state.sinks.emplace(id, std::move(slot));
    return id;
}

void Log::RemoveSink(int id)
{
    LogState& state = State();
    std::unique_lock lock(state.sinkLock);
    const auto found = state.sinks.find(id);
    if (found == state.sinks.end())
        return;
    const std::shared_ptr<SinkSlot> slot = found->second;
    state.sinks.erase(found);
    state.sinkIdle.wait(lock, [&] { return slot->calls == 0; });
}

void Log::SetConsoleEnabled(bool enabled) { State().consoleEnabled = enabled; }

} // namespace EngineHost
