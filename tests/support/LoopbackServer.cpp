/*
 * Runs an httplib server on a background thread, plain or TLS depending on the constructor. Start
 * binds first, so m_port and Url are valid before the thread serves, then waits until the server
 * reports that it is running. Stop, which the destructor also calls, ends the accept loop and
 * joins the thread.
 */
#include "support/LoopbackServer.h"

#include <chrono>
#include <stdexcept>

namespace TestSupport {

LoopbackServer::LoopbackServer()
    : m_server(std::make_unique<httplib::Server>())
{
}

LoopbackServer::LoopbackServer(const std::string& certificatePemPath, const std::string& keyPemPath)
    : m_server(std::make_unique<httplib::SSLServer>(certificatePemPath.c_str(), keyPemPath.c_str()))
    , m_secure(true)
{
    // httplib reports a certificate or key it cannot load through is_valid, not by throwing from
    // its constructor.
    if (!m_server->is_valid())
        throw std::runtime_error("cannot start an HTTPS server with " + certificatePemPath);
}

LoopbackServer::~LoopbackServer() { Stop(); }

void LoopbackServer::Start()
{
    m_port = m_server->bind_to_any_port("127.0.0.1");
    if (m_port <= 0)
        throw std::runtime_error("cannot bind a loopback port");
    m_thread = std::thread([this] { m_server->listen_after_bind(); });
    // Stop() is only safe once the accept loop runs; the port is bound already, so
    // connections made before then wait in the backlog.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!m_server->is_running()) {
        if (std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error("loopback server did not start");
        std::this_thread::yield();
    }
}

void LoopbackServer::Stop()
{
    // There is nothing to stop before Start or after an earlier Stop.
    if (!m_thread.joinable())
        return;
    m_server->stop();
    m_thread.join();
}

std::string LoopbackServer::Url(const std::string& path) const
{
    return std::string(m_secure ? "https" : "http") + "://127.0.0.1:" + std::to_string(m_port) + path;
}

} // namespace TestSupport
