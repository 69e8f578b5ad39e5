/*
 * Collects log messages through a sink registered for the object's lifetime; m_lock lets logging
 * threads append while a test reads.
 */
#include "support/LogCapture.h"

namespace TestSupport {

LogCapture::LogCapture()
{
    m_sinkId = EngineHost::Log::AddSink([this](const std::string& message, EngineHost::LogLevel level) {
        std::lock_guard lock(m_lock);
        m_entries.push_back({message, level});
    });
}

// The sink holds `this`, so it must be gone before the members are destroyed.
LogCapture::~LogCapture() { EngineHost::Log::RemoveSink(m_sinkId); }

std::vector<LogCapture::Entry> LogCapture::Entries() const
{
    std::lock_guard lock(m_lock);
    return m_entries;
}

std::vector<std::string> LogCapture::Messages(EngineHost::LogLevel level) const
{
    std::vector<std::string> messages;
    // Entries returns a copy, so the filtering runs without m_lock and does not hold up logging
    // threads.
    for (const auto& entry : Entries()) {
        if (entry.level == level)
            messages.push_back(entry.message);
    }
    return messages;
}

bool LogCapture::Contains(EngineHost::LogLevel level, const std::string& text) const
{
    for (const auto& message : Messages(level)) {
        if (message.find(text) != std::string::npos)
            return true;
    }
    return false;
}

void LogCapture::Clear()
{
    std::lock_guard lock(m_lock);
    m_entries.clear();
}

} // namespace TestSupport
