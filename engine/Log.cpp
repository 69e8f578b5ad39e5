#include "engine/Log.h"

#include "engine/ErrorText.h"
#include "engine/MainThread.h"

#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <vector>

namespace EngineHost {
namespace {

struct LogState {
    std::mutex sinkLock;
    std::map<int, Log::Sink> sinks; // guarded by sinkLock
    std::map<int, Log::Hook> hooks; // main thread only
    std::atomic<int> nextId{1};
    std::atomic<bool> consoleEnabled{true};
};

LogState& State()
{
    static LogState state;
    return state;
}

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
    {
        std::lock_guard lock(state.sinkLock);
        if (state.consoleEnabled.load()) {
            FILE* out = (level == LogLevel::Info) ? stdout : stderr;
            std::fprintf(out, "[%.*s] %s\n", static_cast<int>(LogLevelName(level).size()), LogLevelName(level).data(),
                         text.c_str());
        }
        for (auto& [id, sink] : state.sinks)
            sink(text, level);
    }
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
    std::lock_guard lock(state.sinkLock);
    state.sinks.emplace(id, std::move(sink));
    return id;
}

void Log::RemoveSink(int id)
{
    LogState& state = State();
    std::lock_guard lock(state.sinkLock);
    state.sinks.erase(id);
}

void Log::SetConsoleEnabled(bool enabled) { State().consoleEnabled = enabled; }

} // namespace EngineHost
