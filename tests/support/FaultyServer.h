#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace TestSupport {

// A plain HTTP server on 127.0.0.1 that misbehaves on purpose, written on raw sockets so that
// it can do what a well-behaved server library never does. Every path is one fault:
//   /reset        announces kBodyBytes, sends half, then resets the connection
//   /short        announces kBodyBytes, sends half, then closes cleanly
//   /long         announces kBodyBytes / 2, sends kBodyBytes, then closes
//   /endless      no length, sends until the client goes away (at most kEndlessBytes)
//   /drip         announces kBodyBytes, sends one byte every kDripInterval
//   /burst        answers 500, 503, 500, … for the first `burstFailures` requests, then the body
//   /loop         redirects to itself, for ever
//   /to-file      redirects to file:///etc/hostname
//   anything else 404
// The good body is Body(): kBodyBytes that differ from position to position. One thread per
// connection; Stop (and destruction) wakes every dripping or endless answer and joins them all.
class FaultyServer {
public:
    static constexpr std::size_t kBodyBytes = 64 * 1024;
    static constexpr std::size_t kEndlessBytes = std::size_t{256} * 1024 * 1024;
    static constexpr auto kDripInterval = std::chrono::seconds(2);

    explicit FaultyServer(int burstFailures = 3);
    ~FaultyServer();
    FaultyServer(const FaultyServer&) = delete;
    FaultyServer& operator=(const FaultyServer&) = delete;

    static std::string Body();
    int port() const { return m_port; }
    std::string Url(const std::string& path) const;
    // Requests received per path.
    int Hits(const std::string& path) const;
    void Stop();

private:
    void AcceptLoop();
    void Answer(int connection);
    // Waits `interval` unless Stop comes first; false once stopping.
    bool Pause(std::chrono::milliseconds interval);

    const int m_burstFailures;
    int m_listener = -1;
    int m_port = 0;
    std::atomic<bool> m_stopping{false};
    mutable std::mutex m_lock;
    std::condition_variable m_wake;
    std::map<std::string, int> m_hits; // guarded by m_lock
    std::vector<std::thread> m_connections; // guarded by m_lock
    std::vector<int> m_openSockets; // guarded by m_lock; shut down at Stop
    std::thread m_acceptor;
};

} // namespace TestSupport
