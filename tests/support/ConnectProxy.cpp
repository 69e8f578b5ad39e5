/*
 * Runs a small HTTP CONNECT proxy on the loopback address for tests, and points the process's
 * proxy variables at it for as long as an HttpsProxyEnvironment lives. One thread accepts clients
 * and starts a thread for each, which reads the request head, connects to the target and relays
 * bytes both ways. All threads also poll the read end of one pipe, so closing its write end in the
 * destructor wakes them together.
 */
#include "support/ConnectProxy.h"

#include "support/LoopbackSockets.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

namespace TestSupport {
namespace {

constexpr std::size_t kLargestRequestHead = 8 * 1024;

// Waits for `fd` to be readable; false when the proxy stops first.
bool WaitReadable(int fd, int wake)
{
    pollfd waits[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
    // A stop wins even when fd is readable as well. A hang-up on fd also counts as readable here,
    // and the caller's next call on it then shows what happened.
    return ::poll(waits, 2, -1) > 0 && waits[1].revents == 0;
}

// Relays bytes both ways until a side closes or the proxy stops.
void Relay(int client, int target, int wake)
{
    char buffer[16 * 1024];
    for (;;) {
        pollfd waits[3] = {{client, POLLIN, 0}, {target, POLLIN, 0}, {wake, POLLIN, 0}};
        if (::poll(waits, 3, -1) <= 0 || waits[2].revents != 0)
            return;
        for (int side = 0; side < 2; ++side) {
            if (waits[side].revents == 0)
                continue;
            const int from = side == 0 ? client : target;
            const int to = side == 0 ? target : client;
            const ssize_t got = ::recv(from, buffer, sizeof buffer, 0);
            // End of file or an error on either side ends both directions, so a tunnel does not
            // outlive a half-closed connection.
            if (got <= 0 || !SendAll(to, buffer, static_cast<std::size_t>(got)))
                return;
        }
    }
}

} // namespace

ConnectProxy::ConnectProxy()
{
    m_listener = ListenOnLoopback(16, m_port, "the CONNECT proxy");
    // The destructor does not run when the constructor throws, so the listener has to be closed
    // here by hand.
    if (::pipe2(m_wake, O_CLOEXEC) != 0) {
        ::close(m_listener);
        throw std::runtime_error("cannot start the CONNECT proxy");
    }
    // Started last, because the thread uses the listener and the pipe at once.
    m_acceptor = std::thread([this] { Accept(); });
}

ConnectProxy::~ConnectProxy()
{
    ::close(m_wake[1]); // every poll sees the read end become readable (end of file)
    // The acceptor is joined before the list is taken, so no connection can be added afterwards.
    // The descriptors are closed only after every thread that polls them has ended.
    m_acceptor.join();
    std::vector<std::thread> connections;
    {
        std::lock_guard lock(m_lock);
        connections.swap(m_connections);
    }
    for (auto& connection : connections)
        connection.join();
    ::close(m_wake[0]);
    ::close(m_listener);
}

std::string ConnectProxy::Url() const { return "http://127.0.0.1:" + std::to_string(m_port); }

void ConnectProxy::Accept()
{
    while (WaitReadable(m_listener, m_wake[0])) {
        const int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        std::lock_guard lock(m_lock);
        // Finished threads stay in the list until the destructor joins them.
        m_connections.emplace_back([this, client] { Serve(client); });
    }
}

void ConnectProxy::Serve(int client)
{
    std::string head;
    char byte = 0;
    // Byte by byte up to the blank line, so nothing of the tunnelled stream is taken early.
    while (head.size() < kLargestRequestHead && !head.ends_with("\r\n\r\n")) {
        if (!WaitReadable(client, m_wake[0]) || ::recv(client, &byte, 1, 0) != 1) {
            ::close(client);
            return;
        }
        head += byte;
    }
    char host[64] = {};
    int port = 0;
    const bool connect = std::sscanf(head.c_str(), "CONNECT %63[^:]:%d HTTP/1.", host, &port) == 2;
    const int target = connect && std::string_view(host) == "127.0.0.1" ? ConnectToLoopback(port) : -1;
    if (target < 0) {
        SendAll(client, "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        ::close(client);
        return;
    }
    // Counted before the reply goes out, so a client that has read the 200 is already included.
    ++m_tunnels;
    if (SendAll(client, "HTTP/1.1 200 Connection established\r\nProxy-Agent: preupdate-test-proxy\r\n\r\n"))
        Relay(client, target, m_wake[0]);
    ::close(target);
    ::close(client);
}

HttpsProxyEnvironment::HttpsProxyEnvironment(const std::string& proxyUrl)
{
    for (const char* name :
        {"https_proxy", "HTTPS_PROXY", "http_proxy", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
        const char* value = std::getenv(name);
        // nullopt records that a variable was not set, which differs from set but empty, so the
        // destructor knows whether to restore it or remove it.
        m_saved[name] = value ? std::optional<std::string>(value) : std::nullopt;
        ::unsetenv(name);
    }
    ::setenv("https_proxy", proxyUrl.c_str(), 1);
}

HttpsProxyEnvironment::~HttpsProxyEnvironment()
{
    for (const auto& [name, value] : m_saved) {
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
}

} // namespace TestSupport
