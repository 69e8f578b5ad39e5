/*
 * Wraps the POSIX socket calls for IPv4 loopback. BindLoopback does the work for both
 * ListenOnLoopback, which wants a listening socket, and UnusedLoopbackPort, which passes a backlog
 * of 0 and keeps only the number. A descriptor that is returned belongs to the caller, who closes
 * it.
 */
#include "support/LoopbackSockets.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>
#include <string>

namespace TestSupport {
namespace {

sockaddr_in Loopback(int port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    return address;
}

// A socket bound to 127.0.0.1 at a free port, listening when `backlog` > 0; -1 on failure.
int BindLoopback(int backlog, int& port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Port 0 lets the system pick a free port; getsockname then reads the choice back into
    // `address`.
    sockaddr_in address = Loopback(0);
    socklen_t length = sizeof address;
    // The calls run in this order and stop at the first failure, so `port` is written only on
    // success.
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        (backlog > 0 && ::listen(fd, backlog) != 0) ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    port = ntohs(address.sin_port);
    return fd;
}

} // namespace

// `backlog` must be above 0, or the socket is bound without listening.
int ListenOnLoopback(int backlog, int& port, std::string_view purpose)
{
    const int fd = BindLoopback(backlog, port);
    if (fd < 0)
        throw std::runtime_error("cannot listen on 127.0.0.1 for " + std::string(purpose));
    return fd;
}

int ConnectToLoopback(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = Loopback(port);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
        return fd;
    if (fd >= 0)
        ::close(fd);
    return -1;
}

int UnusedLoopbackPort()
{
    int port = 0;
    const int fd = BindLoopback(0, port);
    if (fd < 0)
        throw std::runtime_error("no free loopback port");
    ::close(fd);
    return port;
}

bool SendAll(int fd, const char* data, std::size_t size)
{
    // send may take only a part: if 1000 of 1500 bytes go out, the next round sends the other 500
    // from data + 1000. A `size` of 0 succeeds without a call.
    while (size > 0) {
        const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        data += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

bool SendAll(int fd, std::string_view text) { return SendAll(fd, text.data(), text.size()); }

} // namespace TestSupport
