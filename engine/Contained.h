#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace EngineHost {

class Component;

// Writes an exception that escaped engine-driven code to the log at the exception level: the
// error's text and, after it, where it came from ("Update of Spinner on \"loading\"").
void LogEscapedException(const std::exception_ptr& error, const std::string& origin);

// Where a step of `component` runs, for log lines: "<step> of <type> on \"<object>\"".
std::string ComponentOrigin(std::string_view step, const Component* component);

// Runs `step`; an exception escaping it is logged with `origin()` (only built then) and
// swallowed, so that the frame goes on. Returns whether the step ran to its end.
template <class Step, class Origin>
bool RunContained(Step&& step, Origin&& origin)
{
    try {
        step();
        return true;
    } catch (...) {
        LogEscapedException(std::current_exception(), origin());
        return false;
    }
}

} // namespace EngineHost
