#pragma once

#include <condition_variable>
#include <mutex>
#include <ostream>
#include <sstream>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace PreUpdateHost {

// A stream for the main thread whose text reaches `target` on a thread of its own. A write to a
// file or a pipe may wait on the disk or on the reader (a write that grows a file waits for the
// file system's journal, tens of milliseconds while the system flushes), and the launch report
// is written from the frames. Each flush (std::endl, std::flush) hands the text since the last
// one over, in order; the destruction hands over the rest, waits until all is written to
// `target` and flushed there, and joins.
class WrittenBehindOutput {
public:
    explicit WrittenBehindOutput(std::ostream& target);
    ~WrittenBehindOutput();
    WrittenBehindOutput(const WrittenBehindOutput&) = delete;
    WrittenBehindOutput& operator=(const WrittenBehindOutput&) = delete;

    std::ostream& stream() { return m_stream; }

private:
    // Gathers the text; a flush hands it to the writer.
    class Gathered : public std::stringbuf {
    public:
        explicit Gathered(WrittenBehindOutput& owner)
            : m_owner(owner)
        {
        }

    private:
        int sync() override;
        WrittenBehindOutput& m_owner;
    };

    void HandOver(std::string text);
    void Write(std::stop_token stop);

    std::ostream& m_target; // the writer's alone while it runs
    std::mutex m_lock;
    std::condition_variable_any m_handedOver;
    std::vector<std::string> m_waiting; // guarded by m_lock
    Gathered m_gathered{*this};
    std::ostream m_stream{&m_gathered};
    std::jthread m_writer; // last: started once the rest is there
};

} // namespace PreUpdateHost
