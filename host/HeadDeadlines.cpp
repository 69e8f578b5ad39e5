/*
 * Shuts down connections whose request head is overdue, by scanning the process's open sockets
 * from a thread of its own. Each scan matches sockets to the watched port, enters new peers with a
 * fresh deadline and cuts those whose deadline has passed with no head reported. Arrived and
 * Answered, called from outside, switch a peer between being served and being waited for. Both
 * sides share the connection map under one lock, and they meet only if the peer text is the same
 * in both.
 */
#include "host/HeadDeadlines.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace PreUpdateHost {

namespace {

// How often the sockets are looked at: a deadline is kept to within this.
constexpr auto kScanEvery = std::chrono::milliseconds(250);

// "address:port" of an IPv4 or IPv6 socket address, as the server library reports a peer.
std::string PeerText(const sockaddr_storage& address)
{
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        ::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
        return std::string(text) + ":" + std::to_string(ntohs(v4.sin_port));
    }
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
    ::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
    return std::string(text) + ":" + std::to_string(ntohs(v6.sin6_port));
}

int LocalPort(const sockaddr_storage& address)
{
    if (address.ss_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
    if (address.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
    // No real port equals -1, so descriptors that are not IP sockets fail the comparison in Scan.
    return -1;
}

// The descriptors the process has open.
std::vector<int> OpenDescriptors()
{
    std::vector<int> descriptors;
    DIR* folder = ::opendir("/proc/self/fd");
    if (!folder)
        return descriptors;
    // Listing the folder opens a descriptor that appears in the listing itself; it is closed
    // before the caller could use it, so it is left out.
    const int own = ::dirfd(folder);
    while (const dirent* entry = ::readdir(folder)) {
        const int descriptor = std::atoi(entry->d_name);
        // The entries "." and ".." would read as number 0 and pass for a real descriptor, hence
        // the test on the first character.
        if (entry->d_name[0] != '.' && descriptor != own)
            descriptors.push_back(descriptor);
    }
    ::closedir(folder);
    return descriptors;
}

} // namespace

HeadDeadlines::HeadDeadlines(std::chrono::milliseconds headTime)
    : m_headTime(headTime)
{
}

HeadDeadlines::~HeadDeadlines()
{
    if (m_thread.joinable()) {
        // The stop request also wakes the wait in Run, so destruction does not sit out the rest of
        // a scan interval. Joining here ends the thread while the map and the lock still exist.
        m_thread.request_stop();
        m_thread.join();
    }
}

void HeadDeadlines::Watch(int port)
{
    m_thread = std::jthread([this, port](std::stop_token stop) { Run(stop, port); });
}

void HeadDeadlines::Arrived(const std::string& peer)
{
    std::lock_guard lock(m_lock);
    // This creates the entry when the head comes in before any scan has met the connection.
    Connection& connection = m_connections[peer];
    connection.headArrived = true;
    connection.touched = std::chrono::steady_clock::now();
}

void HeadDeadlines::Answered(const std::string& peer)
{
    std::lock_guard lock(m_lock);
    Connection& connection = m_connections[peer];
    connection.headArrived = false;
    connection.touched = std::chrono::steady_clock::now();
    connection.deadline = connection.touched + m_headTime;
}

void HeadDeadlines::Run(std::stop_token stop, int port)
{
    std::unique_lock lock(m_lock);
    while (!stop.stop_requested()) {
        // Scan takes the same lock, which is not recursive, so it must be free here.
        lock.unlock();
        Scan(port);
        lock.lock();
        // The predicate is always false, so a wait ends only when the interval is over or a stop
        // is requested.
        m_wake.wait_for(lock, stop, kScanEvery, [] { return false; });
    }
}

void HeadDeadlines::Scan(int port)
{
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(m_lock);
    for (auto& [peer, connection] : m_connections)
        connection.seen = false;
    for (const int descriptor : OpenDescriptors()) {
        sockaddr_storage local{};
        sockaddr_storage remote{};
        socklen_t localLength = sizeof local;
        socklen_t remoteLength = sizeof remote;
        // A connection accepted on the port: the listener itself has no peer.
        if (::getsockname(descriptor, reinterpret_cast<sockaddr*>(&local), &localLength) != 0 ||
            LocalPort(local) != port ||
            ::getpeername(descriptor, reinterpret_cast<sockaddr*>(&remote), &remoteLength) != 0)
            continue;
        auto [entry, added] = m_connections.try_emplace(PeerText(remote));
        Connection& connection = entry->second;
        connection.seen = true;
        connection.touched = now;
        // With a head time of 10 s, a connection first met at second 100 is cut by the first scan
        // at or after second 110, unless Arrived is called for it before.
        if (added)
            connection.deadline = now + m_headTime;
        else if (!connection.headArrived && connection.deadline <= now) {
            // The worker reading the head sees the end of the connection and lets it go.
            ::shutdown(descriptor, SHUT_RDWR);
            // Marking the head as arrived keeps later scans from shutting the same socket down
            // again while its descriptor is still open.
            connection.headArrived = true;
        }
    }
    // Closed connections are forgotten; one told of just now may not have been seen yet.
    std::erase_if(m_connections,
        [&](const auto& entry) { return !entry.second.seen && entry.second.touched + 4 * kScanEvery < now; });
}

} // namespace PreUpdateHost
