#pragma once

#include "engine/Log.h"

#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace PreUpdateHost {

// One warning or error a launch logged, told in English: what failed, the address or file it
// concerns (when the line names one), and the cause. `text` is the line as the launch logged it
// (the launcher's own texts are often Chinese).
struct LaunchProblem {
    std::string level; // "warning" or "error"
    std::string what;
    std::string url; // an address the line names, else empty
    std::string path; // a file or folder the line names (when it names no address), else empty
    std::string cause;
    std::string text;
};

// Reads a log line: "<what>: <address or path>: <cause>", "<what>: <cause>", or a line of the
// launcher's own, whose meaning is given in English. GameLog's caller location ("---->…") is
// left out.
LaunchProblem ProblemOf(std::string_view message, EngineHost::LogLevel level);

// Collects the warnings and errors of the engine's log while it lives, from whatever thread
// logs them, each distinct text once, for the main thread to show.
class LaunchProblems {
public:
    LaunchProblems();
    ~LaunchProblems();
    LaunchProblems(const LaunchProblems&) = delete;
    LaunchProblems& operator=(const LaunchProblems&) = delete;

    // Main thread: the problems logged since the last call, in the order they were logged.
    std::vector<LaunchProblem> Take();

private:
    void Add(const std::string& message, EngineHost::LogLevel level);

    int m_sinkId = 0;
    std::mutex m_lock;
    std::set<std::string> m_seen; // guarded by m_lock
    std::vector<LaunchProblem> m_fresh; // guarded by m_lock
};

} // namespace PreUpdateHost
