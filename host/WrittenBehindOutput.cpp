/*
 * Passes text from a stream to a target on a separate thread. A flush moves the gathered text into
 * a queue under the lock and wakes the writer, which takes the whole queue and writes it outside
 * the lock. The destructor flushes, requests the stop and joins, in that order.
 */
#include "host/WrittenBehindOutput.h"

#include "engine/ThreadName.h"

#include <utility>

namespace PreUpdateHost {

WrittenBehindOutput::WrittenBehindOutput(std::ostream& target)
    : m_target(target)
    , m_writer([this](std::stop_token stop) { Write(std::move(stop)); })
{
}

WrittenBehindOutput::~WrittenBehindOutput()
{
    // Without this flush, text after the last std::endl would stay in the buffer and be lost.
    m_stream.flush();
    m_writer.request_stop();
    m_writer.join();
}

int WrittenBehindOutput::Gathered::sync()
{
    if (!view().empty()) {
        m_owner.HandOver(str());
        str({});
    }
    return 0;
}

void WrittenBehindOutput::HandOver(std::string text)
{
    {
        std::lock_guard lock(m_lock);
        m_waiting.push_back(std::move(text));
    }
    m_handedOver.notify_one();
}

void WrittenBehindOutput::Write(std::stop_token stop)
{
    EngineHost::NameThisThread("report-writer");
    std::vector<std::string> taken;
    for (;;) {
        {
            std::unique_lock lock(m_lock);
            // A stop still writes what was handed over: it is the report's end.
            m_handedOver.wait(lock, stop, [this] { return !m_waiting.empty(); });
            // The wait ends with an empty queue only on a stop request.
            if (m_waiting.empty())
                return;
            taken.swap(m_waiting);
        }
        for (const auto& text : taken)
            m_target << text;
        m_target.flush();
        taken.clear();
    }
}

} // namespace PreUpdateHost
