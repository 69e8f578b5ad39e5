#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace PreUpdateHost {

// How long a client of a server of this process may take to send a request's line and headers.
// A connection still sending them past its deadline is shut down, so that a client sending a
// byte a second holds a server worker for seconds, not for as long as it likes. The server
// library keeps its connections to itself: the watch finds them among the process's sockets,
// by the port they were accepted on, and tells them apart by their peer's address. One watch
// thread, from Watch to destruction.
class HeadDeadlines {
public:
    explicit HeadDeadlines(std::chrono::milliseconds headTime);
    ~HeadDeadlines();
    HeadDeadlines(const HeadDeadlines&) = delete;
    HeadDeadlines& operator=(const HeadDeadlines&) = delete;

    // Starts watching the connections accepted on `port` (a TCP port of this process).
    void Watch(int port);
    // The connection of `peer` ("address:port") sent its head; after Answered, its next head
    // on a connection kept open is awaited from now.
    void Arrived(const std::string& peer);
    void Answered(const std::string& peer);

private:
    struct Connection {
        std::chrono::steady_clock::time_point deadline{};
        bool headArrived = false;
        bool seen = false; // in the last scan
        std::chrono::steady_clock::time_point touched{}; // last seen or told of
    };
    void Run(std::stop_token stop, int port);
    void Scan(int port);

    const std::chrono::milliseconds m_headTime;
    std::mutex m_lock;
    std::condition_variable_any m_wake;
    std::map<std::string, Connection> m_connections; // by peer; guarded by m_lock
    std::jthread m_thread;
};

} // namespace PreUpdateHost
