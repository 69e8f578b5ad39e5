#pragma once

#include <condition_variable>
#include <mutex>
#include <ostream>
#include <streambuf>
#include <string>
#include <thread>

namespace PreUpdateHost {

// An output stream whose bytes reach `sink` on a thread of its own: what a frame reports (a
// phase, a progress line, a JSON event) is handed over, never waited for. A write to a file can
// wait for the disk for tens of milliseconds (its last page being written back while the cache
// is flushed), which a frame cannot. A flush of the stream (std::endl, std::flush) hands over
// what was written; what was written reaches the sink, in order, by the destruction.
class OutputWriter {
public:
    explicit OutputWriter(std::ostream& sink);
    // Writes what is left and ends the thread.
    ~OutputWriter();
    OutputWriter(const OutputWriter&) = delete;
    OutputWriter& operator=(const OutputWriter&) = delete;

    std::ostream& stream() { return m_stream; }

private:
    class Buffer : public std::streambuf {
    public:
        explicit Buffer(OutputWriter& owner)
            : m_owner(owner)
        {
        }

    protected:
        int_type overflow(int_type c) override;
        std::streamsize xsputn(const char* data, std::streamsize size) override;
        int sync() override;

    private:
        OutputWriter& m_owner;
    };

    void Append(const char* data, std::size_t size);
    void HandOver();
    void Write(std::stop_token stop);

    std::ostream& m_sink; // the writer thread's alone while it runs
    std::mutex m_lock;
    std::condition_variable_any m_handedOver;
    std::string m_written; // guarded by m_lock: written, not handed over yet
    std::string m_toWrite; // guarded by m_lock: handed over, not taken by the writer yet
    Buffer m_buffer{*this};
    std::ostream m_stream{&m_buffer};
    std::jthread m_writer; // last: ended before the rest goes
};

} // namespace PreUpdateHost
