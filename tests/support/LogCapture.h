#pragma once

#include "engine/Log.h"

#include <mutex>
#include <string>
#include <vector>

namespace TestSupport {

// Records every message of the engine's log, from every thread, while it lives.
class LogCapture {
public:
    struct Entry {
        std::string message;
        EngineHost::LogLevel level;
    };

    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<Entry> Entries() const;
    std::vector<std::string> Messages(EngineHost::LogLevel level) const;
    // True when some message of `level` contains `text`.
    bool Contains(EngineHost::LogLevel level, const std::string& text) const;
    void Clear();

private:
    mutable std::mutex m_lock;
    std::vector<Entry> m_entries; // guarded by m_lock
    int m_sinkId = 0;
};

} // namespace TestSupport
