#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace TestSupport {

// An HTTP proxy on 127.0.0.1 (ephemeral port) that only tunnels: it answers a CONNECT to a
// loopback address with "200 Connection established" (and a header of its own, as real proxies
// send), then relays bytes both ways until either side closes. Everything else, and any target
// that is not 127.0.0.1, gets "403 Forbidden". Runs from construction to destruction.
class ConnectProxy {
public:
    ConnectProxy();
    // Closes every tunnel and joins its threads.
    ~ConnectProxy();
    ConnectProxy(const ConnectProxy&) = delete;
    ConnectProxy& operator=(const ConnectProxy&) = delete;

    int port() const { return m_port; }
    // "http://127.0.0.1:<port>": the value for https_proxy or a proxy option.
    std::string Url() const;
    // Tunnels opened so far.
    int tunnels() const { return m_tunnels.load(); }

private:
    void Accept();
    void Serve(int client);

    int m_listener = -1;
    int m_wake[2] = {-1, -1}; // a pipe: closing its write end wakes every wait
    int m_port = 0;
    std::atomic<int> m_tunnels{0};
    std::mutex m_lock;
    std::vector<std::thread> m_connections; // guarded by m_lock
    std::thread m_acceptor;
};

// Sends this process's HTTPS requests through `proxyUrl` while it lives, as a user's https_proxy
// does (other proxy variables, no_proxy included, are cleared meanwhile), and restores the
// environment afterwards. Create and destroy it while no thread of the process reads the
// environment (before the engine's or the download service's first request).
class HttpsProxyEnvironment {
public:
    explicit HttpsProxyEnvironment(const std::string& proxyUrl);
    ~HttpsProxyEnvironment();
    HttpsProxyEnvironment(const HttpsProxyEnvironment&) = delete;
    HttpsProxyEnvironment& operator=(const HttpsProxyEnvironment&) = delete;

private:
    std::map<std::string, std::optional<std::string>> m_saved;
};

} // namespace TestSupport
