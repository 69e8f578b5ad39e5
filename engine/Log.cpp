#include "engine/Log.h"

#include "engine/ErrorText.h"
#include "engine/MainThread.h"

#include <array>
#include <atomic>
#include <charconv>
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

using SinkSlots = std::vector<std::shared_ptr<SinkSlot>>;
using Hooks = std::map<int, Log::Hook>;

struct LogState {
    // Held only to look at the sinks, never while a sink runs or the console is written: a
    // stalled sink or pipe holds up the thread that writes to it, and no other.
    std::mutex sinkLock;
    std::condition_variable sinkIdle; // a slot's calls reached 0
    // Replaced whole when a sink comes or goes, so a message takes the list without copying it.
    std::shared_ptr<const SinkSlots> sinks = std::make_shared<const SinkSlots>(); // guarded by sinkLock
    std::map<int, std::shared_ptr<SinkSlot>> sinkIds; // guarded by sinkLock
    // Main thread only. Replaced whole when a hook comes or goes: a message calls the list it
    // began with, even when a hook adds or removes hooks, without copying it.
    std::shared_ptr<const Hooks> hooks = std::make_shared<const Hooks>();
    std::atomic<int> nextId{1};
    std::atomic<bool> consoleEnabled{true};
};

LogState& State()
{
    static LogState state;
    return state;
}

// Counts the calls in progress on the sinks a message goes to, so that RemoveSink can wait for
// them to end: one pass under the lock to begin, one to end.
class SinkCalls {
public:
    SinkCalls()
    {
        LogState& state = State();
        std::lock_guard lock(state.sinkLock);
        m_slots = state.sinks;
        for (const auto& slot : *m_slots)
            ++slot->calls;
    }
    SinkCalls(const SinkCalls&) = delete;
    SinkCalls& operator=(const SinkCalls&) = delete;
    ~SinkCalls()
    {
        if (m_slots->empty())
            return;
        LogState& state = State();
        std::lock_guard lock(state.sinkLock);
        bool idle = false;
        for (const auto& slot : *m_slots)
            idle = --slot->calls == 0 || idle;
        if (idle)
            state.sinkIdle.notify_all();
    }
    void Run(const std::string& message, LogLevel level) const
    {
        for (const auto& slot : *m_slots)
            slot->sink(message, level);
    }

private:
    std::shared_ptr<const SinkSlots> m_slots;
};

} // namespace

std::string_view LogLevelName(LogLevel level)
{
    switch (level) {
    case LogLevel::Error:
        return "Error";
    case LogLevel::Assert:
        return "Assert";
    case LogLevel::Warning:
        return "Warning";
    case LogLevel::Info:
        return "Info";
    case LogLevel::Exception:
        return "Exception";
    }
    return "Unknown";
}

std::string Log::StackTraceOf(EngineHost::CallerLocation where)
{
    // Every message carries one: sized once, then filled.
    const std::string_view function = where.function_name();
    const std::string_view file = where.file_name();
    std::array<char, 16> line{};
    const auto lineEnd = std::to_chars(line.data(), line.data() + line.size(), where.line()).ptr;
    std::string text;
    text.reserve(function.size() + file.size() + static_cast<std::size_t>(lineEnd - line.data()) + 8);
    text.append(function).append(" (at ").append(file).append(1, ':').append(line.data(), lineEnd).append(")\n");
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
    {
        const SinkCalls calls;
        // One thread's messages reach the console and each sink in the order it wrote them; the
        // lines of different threads may interleave.
        if (state.consoleEnabled.load()) {
            FILE* out = (level == LogLevel::Info) ? stdout : stderr;
            std::fprintf(out, "[%.*s] %s\n", static_cast<int>(LogLevelName(level).size()), LogLevelName(level).data(),
                text.c_str());
        }
        calls.Run(text, level);
    }
    if (!MainThread::IsCurrent())
        return;
    const std::shared_ptr<const Hooks> hooks = state.hooks;
    for (const auto& [id, hook] : *hooks)
        hook(text, stackTrace, level);
}

int Log::AddHook(Hook hook)
{
    AssertMainThread();
    LogState& state = State();
    const int id = state.nextId++;
    auto hooks = std::make_shared<Hooks>(*state.hooks);
    hooks->emplace(id, std::move(hook));
    state.hooks = std::move(hooks);
    return id;
}

void Log::RemoveHook(int id)
{
    AssertMainThread();
    LogState& state = State();
    if (!state.hooks->contains(id))
        return;
    auto hooks = std::make_shared<Hooks>(*state.hooks);
    hooks->erase(id);
    state.hooks = std::move(hooks);
}

int Log::AddSink(Sink sink)
{
    LogState& state = State();
    const int id = state.nextId++;
    auto slot = std::make_shared<SinkSlot>();
    slot->sink = std::move(sink);
    std::lock_guard lock(state.sinkLock);
    auto sinks = std::make_shared<SinkSlots>(*state.sinks);
    sinks->push_back(slot);
    state.sinks = std::move(sinks);
    state.sinkIds.emplace(id, std::move(slot));
    return id;
}

void Log::RemoveSink(int id)
{
    LogState& state = State();
    std::unique_lock lock(state.sinkLock);
    const auto found = state.sinkIds.find(id);
    if (found == state.sinkIds.end())
        return;
    const std::shared_ptr<SinkSlot> slot = found->second;
    state.sinkIds.erase(found);
    auto sinks = std::make_shared<SinkSlots>(*state.sinks);
    std::erase(*sinks, slot);
    state.sinks = std::move(sinks);
    state.sinkIdle.wait(lock, [&] { return slot->calls == 0; });
}

void Log::SetConsoleEnabled(bool enabled) { State().consoleEnabled = enabled; }

} // namespace EngineHost
