#pragma once

#include <version>

#if defined(__cpp_lib_source_location)
#include <source_location>
#endif

namespace EngineHost {

// Where a call came from, taken as a defaulted argument at the call site. GCC's standard
// library gives the full signature (class and parameters), which the log facade reads the
// class from. Clang 14 has no std::source_location with this standard library, so there the
// compiler's built-ins give the bare function name: enough for the fuzzing build, whose logs
// nobody reads for their class names.
class CallerLocation {
public:
#if defined(__cpp_lib_source_location)
    static constexpr CallerLocation current(std::source_location where = std::source_location::current()) noexcept
    {
        return CallerLocation(where.file_name(), where.function_name(), where.line());
    }
#else
    static constexpr CallerLocation current(const char* file = __builtin_FILE(),
        const char* function = __builtin_FUNCTION(), unsigned line = __builtin_LINE()) noexcept
    {
        return CallerLocation(file, function, line);
    }
#endif

    // No location: empty names, line 0.
    constexpr CallerLocation() noexcept = default;
    constexpr CallerLocation(const char* file, const char* function, unsigned line) noexcept
        : m_file(file ? file : "")
        , m_function(function ? function : "")
        , m_line(line)
    {
    }

    constexpr const char* file_name() const noexcept { return m_file; }
    constexpr const char* function_name() const noexcept { return m_function; }
    constexpr unsigned line() const noexcept { return m_line; }

private:
    const char* m_file = "";
    const char* m_function = "";
    unsigned m_line = 0;
};

} // namespace EngineHost
