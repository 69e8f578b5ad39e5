#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

namespace DownloadBench {

// Whether something accepts connections on 127.0.0.1:`port`.
bool Accepts(int port);

// nginx serving the files below `root` on a free loopback port, with a configuration of its
// own in `work`; stopped (and waited for) on destruction. With a certificate and key (PEM) it
// speaks TLS and HTTP/2 instead. `serverDirectives` go into its server block as they stand (a
// rate limit, say).
class Nginx {
public:
    struct Tls {
        std::filesystem::path certificate;
        std::filesystem::path key;
    };
    Nginx(const std::string& executable, const std::filesystem::path& root, const std::filesystem::path& work,
        const Tls* tls = nullptr, const std::string& serverDirectives = "");
    ~Nginx();
    Nginx(const Nginx&) = delete;
    Nginx& operator=(const Nginx&) = delete;

    int port() const { return m_port; }
    std::string Url(const std::string& path) const
    {
        return (m_tls ? "https" : "http") + std::string("://127.0.0.1:") + std::to_string(m_port) + path;
    }

private:
    int m_port = 0;
    bool m_tls = false;
    pid_t m_pid = -1;
};

// A relay on 127.0.0.1 in front of a server, serving one connection at a time. The next
// connection can be cut after a given count of bytes sent back to the client, as a server that
// fails part way; the bytes each connection carried back are counted.
class CuttingRelay {
public:
    explicit CuttingRelay(int upstreamPort);
    ~CuttingRelay();
    CuttingRelay(const CuttingRelay&) = delete;
    CuttingRelay& operator=(const CuttingRelay&) = delete;

    int port() const { return m_port; }
    std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(m_port) + path; }
    void CutNextConnectionAfter(std::uint64_t bytes) { m_cutAfter = bytes; }
    // Bytes sent back on the connection served last (or being served).
    std::uint64_t BytesOfLastConnection() const { return m_lastBytes; }

private:
    void Serve();
    void Relay(int client);

    int m_upstreamPort;
    int m_listener = -1;
    int m_port = 0;
    std::atomic<std::uint64_t> m_cutAfter{0};
    std::atomic<std::uint64_t> m_lastBytes{0};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

} // namespace DownloadBench
