#pragma once

#include <exception>
#include <functional>
#include "engine/CallerLocation.h"
#include <string>
#include <string_view>

namespace EngineHost {

// The engine's log levels.
enum class LogLevel {
    Error,
    Assert,
    Warning,
    Info,
    Exception,
};

std::string_view LogLevelName(LogLevel level);

// The engine's log. Every message goes to the console (unless silenced) and to the sinks;
// messages logged on the main thread also go to the hooks, with a stack-trace text.
class Log {
public:
    // (message, stack-trace text, level); called on the main thread only.
    using Hook = std::function<void(const std::string& message, const std::string& stackTrace, LogLevel level)>;
    // (message, level); called on whatever thread logs, outside the log's lock: a sink may run
    // on several threads at once and guards its own state. Each thread's messages reach it in
    // the order that thread wrote them. For hosts and tests that need to see what workers log.
    using Sink = std::function<void(const std::string& message, LogLevel level)>;

    static void Info(
        std::string_view message, EngineHost::CallerLocation where = EngineHost::CallerLocation::current());
    static void Warning(
        std::string_view message, EngineHost::CallerLocation where = EngineHost::CallerLocation::current());
    static void Error(
        std::string_view message, EngineHost::CallerLocation where = EngineHost::CallerLocation::current());
    static void Exception(
        const std::exception& error, EngineHost::CallerLocation where = EngineHost::CallerLocation::current());
    static void Exception(
        const std::exception_ptr& error, EngineHost::CallerLocation where = EngineHost::CallerLocation::current());
    static void Write(LogLevel level, std::string_view message, const std::string& stackTrace);

    // Main thread only. Returns an id for RemoveHook.
    static int AddHook(Hook hook);
    static void RemoveHook(int id);

    // Any thread. Returns an id for RemoveSink.
    static int AddSink(Sink sink);
    // Any thread but from inside the sink itself. Returns once no call of the sink is in
    // progress, so whatever it captured may be released right after.
    static void RemoveSink(int id);

    static void SetConsoleEnabled(bool enabled);

    // The stack-trace text of a caller: one line naming its function, file and line.
    static std::string StackTraceOf(EngineHost::CallerLocation where);
};

} // namespace EngineHost
