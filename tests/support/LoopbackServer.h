#pragma once

#include <httplib.h>

#include <memory>
#include <string>
#include <thread>

namespace TestSupport {

// A real HTTP or HTTPS server on 127.0.0.1 with an ephemeral port, run on its own thread from
// construction to destruction. Register handlers on server() before calling Start().
class LoopbackServer {
public:
    // Plain HTTP.
    LoopbackServer();
    // HTTPS with the given PEM files.
    LoopbackServer(const std::string& certificatePemPath, const std::string& keyPemPath);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    httplib::Server& server() { return *m_server; }
    // Binds to 127.0.0.1 on a free port and serves until destruction.
    void Start();
    void Stop();
    int port() const { return m_port; }
    // "http://127.0.0.1:<port>" + path (or https).
    std::string Url(const std::string& path = "/") const;

private:
    std::unique_ptr<httplib::Server> m_server;
    bool m_secure = false;
    int m_port = 0;
    std::thread m_thread;
};

} // namespace TestSupport
