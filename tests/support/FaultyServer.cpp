#include "support/FaultyServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

namespace TestSupport {
namespace {

bool SendAll(int connection, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t sent = ::send(connection, data, size, MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        data += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

bool SendText(int connection, const std::string& text) { return SendAll(connection, text.data(), text.size()); }

std::string Head(int status, const std::string& reason, const std::string& headers)
{
    return "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n" + headers + "Connection: close\r\n\r\n";
}

std::string LengthHeader(std::size_t length) { return "Content-Length: " + std::to_string(length) + "\r\n"; }

// The request's path, from its first line; empty when the client sent no request line.
std::string ReadRequestPath(int connection)
{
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
    linger option{1, 0};
    ::setsockopt(connection, SOL_SOCKET, SO_LINGER, &option, sizeof option);
}

} // namespace

FaultyServer::FaultyServer(int burstFailures)
    : m_burstFailures(burstFailures)
{
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::listen(m_listener, 64) != 0 || ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("faulty server: cannot listen on 127.0.0.1");
    m_port = ntohs(address.sin_port);
    m_acceptor = std::thread([this] { AcceptLoop(); });
}

FaultyServer::~FaultyServer() { Stop(); }

std::string FaultyServer::Body()
{
    std::string body(kBodyBytes, '\0');
    for (std::size_t i = 0; i < body.size(); ++i)
        body[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    return body;
}

std::string FaultyServer::Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(m_port) + path; }

int FaultyServer::Hits(const std::string& path) const
{
    std::lock_guard lock(m_lock);
    const auto found = m_hits.find(path);
    return found == m_hits.end() ? 0 : found->second;
}

void FaultyServer::Stop()
{
    if (m_stopping.exchange(true))
        return;
    ::shutdown(m_listener, SHUT_RDWR);
    m_acceptor.join();
    ::close(m_listener);
    std::vector<std::thread> connections;
    {
        std::lock_guard lock(m_lock);
        for (const int socket : m_openSockets)
            ::shutdown(socket, SHUT_RDWR);
        connections.swap(m_connections);
    }
    m_wake.notify_all();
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
        SendText(connection, Head(200, "OK", LengthHeader(body.size())));
        SendAll(connection, body.data(), half);
        Reset(connection);
    } else if (path == "/short") {
        SendText(connection, Head(200, "OK", LengthHeader(body.size())));
        SendAll(connection, body.data(), half);
    } else if (path == "/long") {
        SendText(connection, Head(200, "OK", LengthHeader(half)));
        SendAll(connection, body.data(), body.size());
    } else if (path == "/endless") {
        SendText(connection, Head(200, "OK", ""));
        for (std::size_t sent = 0; sent < kEndlessBytes && !m_stopping; sent += body.size()) {
            if (!SendAll(connection, body.data(), body.size()))
                break;
        }
    } else if (path == "/drip") {
        SendText(connection, Head(200, "OK", LengthHeader(body.size())));
        for (std::size_t sent = 0; sent < body.size() && Pause(kDripInterval); ++sent) {
            if (!SendAll(connection, body.data() + sent, 1))
                break;
        }
    } else if (path == "/burst") {
        if (hit <= m_burstFailures) {
            const bool odd = hit % 2 == 1;
            const std::string text = odd ? "internal error" : "busy";
            SendText(connection, Head(odd ? 500 : 503, odd ? "Internal Server Error" : "Service Unavailable",
                                      LengthHeader(text.size())) + text);
        } else {
            SendText(connection, Head(200, "OK", LengthHeader(body.size())) + body);
        }
    } else if (path == "/loop") {
        SendText(connection, Head(302, "Found", "Location: /loop\r\n" + LengthHeader(0)));
    } else if (path == "/to-file") {
        SendText(connection, Head(302, "Found", "Location: file:///etc/hostname\r\n" + LengthHeader(0)));
    } else {
        SendText(connection, Head(404, "Not Found", LengthHeader(0)));
    }
    std::lock_guard lock(m_lock);
    m_openSockets.erase(std::remove(m_openSockets.begin(), m_openSockets.end(), connection), m_openSockets.end());
    ::close(connection);
}

} // namespace TestSupport
