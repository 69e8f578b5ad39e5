/*
 * Collects written bytes in m_written, moves them to m_toWrite on a flush and lets a worker thread
 * write them to the sink. Both strings share one lock, which is not held during the slow write.
 */
#include "host/OutputWriter.h"

#include "engine/ThreadName.h"

namespace PreUpdateHost {

OutputWriter::OutputWriter(std::ostream& sink)
    : m_sink(sink)
    , m_writer([this](std::stop_token stop) { Write(std::move(stop)); })
{
}

// The flush comes before the stop: the writer ends as soon as it finds nothing handed over, and
// bytes still in m_written would be lost.
OutputWriter::~OutputWriter()
{
    m_stream.flush();
    m_writer.request_stop();
    m_writer.join();
}

// The buffer has no put area, so single characters arrive here one at a time.
OutputWriter::Buffer::int_type OutputWriter::Buffer::overflow(int_type c)
{
    if (traits_type::eq_int_type(c, traits_type::eof()))
        return traits_type::not_eof(c);
    const char character = traits_type::to_char_type(c);
    m_owner.Append(&character, 1);
    return c;
}

std::streamsize OutputWriter::Buffer::xsputn(const char* data, std::streamsize size)
{
    m_owner.Append(data, static_cast<std::size_t>(size));
    return size;
}

int OutputWriter::Buffer::sync()
{
    m_owner.HandOver();
    return 0;
}

void OutputWriter::Append(const char* data, std::size_t size)
{
    std::lock_guard lock(m_lock);
    m_written.append(data, size);
}

void OutputWriter::HandOver()
{
    {
        std::lock_guard lock(m_lock);
        if (m_written.empty())
            return;
        // Appended, since the writer may not have taken the previous batch yet.
        m_toWrite += m_written;
        m_written.clear();
    }
    m_handedOver.notify_one();
}

void OutputWriter::Write(std::stop_token stop)
{
    EngineHost::NameThisThread("report-output");
    std::string taken;
    for (;;) {
        {
            std::unique_lock lock(m_lock);
            // A stop ends the wait; what was handed over before it is still written.
            m_handedOver.wait(lock, stop, [this] { return !m_toWrite.empty(); });
            if (m_toWrite.empty() && stop.stop_requested())
                return;
            // Swapping empties m_toWrite at once and gives it the cleared string, whose memory can
            // be reused.
            taken.swap(m_toWrite);
        }
        m_sink.write(taken.data(), static_cast<std::streamsize>(taken.size()));
        m_sink.flush();
        taken.clear();
    }
}

} // namespace PreUpdateHost
