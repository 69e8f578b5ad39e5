#include "launcher/CacheFlushAhead.h"

#include "engine/ThreadName.h"

#include <exception>
#include <system_error>
#include <utility>

namespace GamePreUpdate {

CacheFlushAhead::CacheFlushAhead(Flush flush, std::filesystem::path folder, FlushAheadSettings every)
    : m_flush(std::move(flush))
    , m_folder(std::move(folder))
    , m_every(every)
{
    try {
        m_thread = std::jthread([this](std::stop_token stop) { Run(std::move(stop)); });
    } catch (const std::system_error&) {
        // no thread: the update's own flush at its end does all the work
    }
}

CacheFlushAhead::~CacheFlushAhead() { Stop(); }

void CacheFlushAhead::Landed(std::int64_t bytes)
{
    bool due = false;
    {
        std::lock_guard lock(m_lock);
        ++m_filesSinceFlush;
        m_bytesSinceFlush += bytes;
        due = !m_flushing && Due();
    }
    if (due)
        m_changed.notify_all();
}

void CacheFlushAhead::Stop()
{
    {
        std::unique_lock lock(m_lock);
        m_stopped = true;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return !m_flushing; });
    }
    m_thread.request_stop();
}

std::int32_t CacheFlushAhead::FlushesStarted()
{
    std::lock_guard lock(m_lock);
    return m_flushesStarted;
}

bool CacheFlushAhead::Due() const
{
    return (m_every.files > 0 && m_filesSinceFlush >= m_every.files) ||
        (m_every.bytes > 0 && m_bytesSinceFlush >= m_every.bytes);
}

void CacheFlushAhead::Run(std::stop_token stop)
{
    EngineHost::NameThisThread("cache-flush");
    std::unique_lock lock(m_lock);
    while (!stop.stop_requested()) {
        m_changed.wait(lock, stop, [this] { return m_stopped || Due(); });
        if (m_stopped || stop.stop_requested())
            break;
        // What lands from here on waits for the next flush: this one may miss it.
        m_filesSinceFlush = 0;
        m_bytesSinceFlush = 0;
        m_flushing = true;
        ++m_flushesStarted;
        lock.unlock();
        try {
            m_flush(m_folder);
        } catch (const std::exception&) {
            // The update's own flush at its end meets the same fault and reports it.
        }
        lock.lock();
        m_flushing = false;
        m_changed.notify_all();
    }
}

} // namespace GamePreUpdate
