/*
 * Listens on a loopback port and answers each connection on a thread of its own, choosing by
 * request path how to break HTTP. The constructor opens the listener and starts AcceptLoop, which
 * hands every accepted socket to Answer; Answer reads the path, counts the hit, sends its answer
 * and closes the socket. m_lock guards the hit counts, the open sockets and the connection
 * threads, while the atomic m_stopping ends the loops. Stop shuts the sockets down to unblock
 * those threads, then joins them.
 */
#include "support/FaultyServer.h"

#include "support/LoopbackSockets.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

namespace TestSupport {
namespace {

std::string Head(int status, const std::string& reason, const std::string& headers)
{
    return "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n" + headers + "Connection: close\r\n\r\n";
}

std::string LengthHeader(std::size_t length) { return "Content-Length: " + std::to_string(length) + "\r\n"; }

// The request's path, from its first line; empty when the client sent no request line.
std::string ReadRequestPath(int connection)
{
    // Reads until the blank line that ends the headers, or until about 64 KiB have arrived, since
    // one recv may return only part of them. For "GET /burst?x=1 HTTP/1.1" the spaces sit at 3 and
    // 14, so the path is "/burst?x=1" and, with the query cut off, "/burst".
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
        const ssize_t received = ::recv(connection, buffer, sizeof buffer, 0);
        if (received <= 0)
            return {};
        request.append(buffer, static_cast<std::size_t>(received));
    }
    const auto start = request.find(' ');
    const auto end = request.find(' ', start + 1);
    if (start == std::string::npos || end == std::string::npos)
        return {};
    std::string path = request.substr(start + 1, end - start - 1);
    return path.substr(0, path.find('?'));
}

// Ends the connection with a TCP reset instead of an orderly close.
void Reset(int connection)
{
    // Lingering for zero seconds only arms the reset: the close at the end of Answer then drops
    // unsent data and sends RST instead of FIN.
    linger option{1, 0};
    ::setsockopt(connection, SOL_SOCKET, SO_LINGER, &option, sizeof option);
}

} // namespace

FaultyServer::FaultyServer(int burstFailures)
    : m_burstFailures(burstFailures)
{
    m_listener = ListenOnLoopback(64, m_port, "the faulty server");
    m_acceptor = std::thread([this] { AcceptLoop(); });
}

FaultyServer::~FaultyServer() { Stop(); }

std::string FaultyServer::Body()
{
    std::string body(kBodyBytes, '\0');
    // Steps by 7 letters ("ahov…") and shifts by one more every 251 bytes, so the 26-byte pattern
    // does not simply repeat.
    for (std::size_t i = 0; i < body.size(); ++i)
        body[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    return body;
}

std::string FaultyServer::Url(const std::string& path) const
{
    return "http://127.0.0.1:" + std::to_string(m_port) + path;
}

int FaultyServer::Hits(const std::string& path) const
{
    std::lock_guard lock(m_lock);
    const auto found = m_hits.find(path);
    return found == m_hits.end() ? 0 : found->second;
}

void FaultyServer::Stop()
{
    // The first caller does the work; a later one, such as the destructor after an explicit Stop,
    // returns at once.
    if (m_stopping.exchange(true))
        return;
    ::shutdown(m_listener, SHUT_RDWR);
    // With the acceptor joined, nothing adds connections any more, so the lists handled below are
    // complete.
    m_acceptor.join();
    ::close(m_listener);
    std::vector<std::thread> connections;
    {
        std::lock_guard lock(m_lock);
        for (const int socket : m_openSockets)
            ::shutdown(socket, SHUT_RDWR);
        connections.swap(m_connections);
    }
    // m_stopping was set before m_lock was taken above, so a thread in Pause either sees it or is
    // already waiting for this call.
    m_wake.notify_all();
    // Joined without m_lock, because each Answer needs it to finish.
    for (auto& connection : connections)
        connection.join();
}

void FaultyServer::AcceptLoop()
{
    while (!m_stopping) {
        const int connection = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0)
            return;
        std::lock_guard lock(m_lock);
        // The lock is held until the thread is recorded too, so Answer cannot remove its socket
        // before it is listed.
        m_openSockets.push_back(connection);
        m_connections.emplace_back([this, connection] { Answer(connection); });
    }
}

bool FaultyServer::Pause(std::chrono::milliseconds interval)
{
    std::unique_lock lock(m_lock);
    return !m_wake.wait_for(lock, interval, [this] { return m_stopping.load(); });
}

void FaultyServer::Answer(int connection)
{
    const std::string path = ReadRequestPath(connection);
    int hit = 0;
    {
        std::lock_guard lock(m_lock);
        hit = ++m_hits[path];
    }
    const std::string body = Body();
    const std::size_t half = body.size() / 2;
    if (path == "/reset") {
        SendAll(connection, Head(200, "OK", LengthHeader(body.size())));
        SendAll(connection, body.data(), half);
        Reset(connection);
    } else if (path == "/short") {
        SendAll(connection, Head(200, "OK", LengthHeader(body.size())));
        SendAll(connection, body.data(), half);
    } else if (path == "/long") {
        SendAll(connection, Head(200, "OK", LengthHeader(half)));
        SendAll(connection, body.data(), body.size());
    } else if (path == "/endless") {
        SendAll(connection, Head(200, "OK", ""));
        for (std::size_t sent = 0; sent < kEndlessBytes && !m_stopping; sent += body.size()) {
            if (!SendAll(connection, body.data(), body.size()))
                break;
        }
    } else if (path == "/drip") {
        SendAll(connection, Head(200, "OK", LengthHeader(body.size())));
        for (std::size_t sent = 0; sent < body.size() && Pause(kDripInterval); ++sent) {
            if (!SendAll(connection, body.data() + sent, 1))
                break;
        }
    } else if (path == "/burst") {
        // `hit` was taken under the lock, so concurrent requests get distinct numbers: with 3
        // failures, 1 and 3 answer 500, 2 answers 503, and 4 onwards get the body.
        if (hit <= m_burstFailures) {
            const bool odd = hit % 2 == 1;
            const std::string text = odd ? "internal error" : "busy";
            SendAll(connection,
                Head(
                    odd ? 500 : 503, odd ? "Internal Server Error" : "Service Unavailable", LengthHeader(text.size())) +
                    text);
        } else {
            SendAll(connection, Head(200, "OK", LengthHeader(body.size())) + body);
        }
    } else if (path == "/loop") {
        SendAll(connection, Head(302, "Found", "Location: /loop\r\n" + LengthHeader(0)));
    } else if (path == "/to-file") {
        SendAll(connection, Head(302, "Found", "Location: file:///etc/hostname\r\n" + LengthHeader(0)));
    } else {
        SendAll(connection, Head(404, "Not Found", LengthHeader(0)));
    }
    // Removing and closing under one lock keeps Stop from shutting down a descriptor number that
    // the system has already given to another socket.
    std::lock_guard lock(m_lock);
    m_openSockets.erase(std::remove(m_openSockets.begin(), m_openSockets.end(), connection), m_openSockets.end());
    ::close(connection);
}

} // namespace TestSupport
