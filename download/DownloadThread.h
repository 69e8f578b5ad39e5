#pragma once

#include <functional>
#include <stop_token>
#include <thread>

namespace GamePreUpdate {

// A worker thread made in one step and run in a later one: the body is given at creation and
// starts with Start. Stop asks the body to end and waits for it.
class DownloadThread {
public:
    using Body = std::function<void(std::stop_token)>;

    explicit DownloadThread(Body body)
        : m_body(std::move(body))
    {
    }
    ~DownloadThread() { Stop(); }
    DownloadThread(const DownloadThread&) = delete;
    DownloadThread& operator=(const DownloadThread&) = delete;

    void Start()
    {
        if (!m_thread.joinable())
            m_thread = std::jthread(m_body);
    }
    void Stop()
    {
        if (!m_thread.joinable())
            return;
        m_thread.request_stop();
        m_thread.join();
    }

private:
    Body m_body;
    std::jthread m_thread;
};

} // namespace GamePreUpdate
