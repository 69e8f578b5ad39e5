/*
 * Runs the two servers the download benchmark talks to: a real nginx as a child process, and a
 * small TCP relay that can break a connection part way. The nginx constructor writes a
 * configuration, spawns the process and returns only once the port accepts connections; the
 * destructor asks it to quit and waits. The relay has one thread that accepts a client, copies
 * bytes both ways until one side ends or the cut is reached, and then takes the next client. The
 * benchmark's thread and the relay's share the cut, the byte count and the stop flag through
 * atomics.
 */
#include "BenchServers.h"

#include "support/LoopbackSockets.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <vector>

extern char** environ;

namespace DownloadBench {

using TestSupport::ConnectToLoopback;
using TestSupport::SendAll;

bool Accepts(int port)
{
    const int fd = ConnectToLoopback(port);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

Nginx::Nginx(const std::string& executable, const std::filesystem::path& root, const std::filesystem::path& work,
    const Tls* tls, const std::string& serverDirectives)
    : m_tls(tls != nullptr)
{
    m_port = TestSupport::UnusedLoopbackPort();
    std::filesystem::create_directories(work / "temp");
    const auto config = work / "nginx.conf";
    {
        // The inner scope closes and so flushes the file before nginx is started to read it.
        std::ofstream out(config);
        // As root the workers would run as another user that may not read the served folder.
        if (::geteuid() == 0)
            out << "user root;\n";
        // With "daemon off" nginx stays the very process that was spawned, so m_pid remains valid
        // for waitpid and kill.
        out << "daemon off;\nworker_processes 4;\n"
            << "pid " << (work / "nginx.pid").string() << ";\n"
            << "error_log " << (work / "error.log").string() << " warn;\n"
            << "events { worker_connections 1024; }\n"
            << "http {\n  access_log off;\n  sendfile on;\n  tcp_nopush on;\n  tcp_nodelay on;\n"
            << "  keepalive_requests 1000000;\n  keepalive_timeout 120s;\n  default_type application/octet-stream;\n";
        for (const char* temp : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
            out << "  " << temp << "_temp_path " << (work / "temp" / temp).string() << ";\n";
        out << "  server {\n    listen 127.0.0.1:" << m_port << (tls ? " ssl http2" : "") << ";\n";
        if (tls)
            out << "    ssl_certificate " << tls->certificate.string() << ";\n    ssl_certificate_key "
                << tls->key.string() << ";\n";
        out << "    root " << root.string() << ";\n    location / { }\n" << serverDirectives << "  }\n}\n";
    }
    std::vector<std::string> command = {
        executable, "-p", work.string(), "-e", (work / "error.log").string(), "-c", config.string()};
    // These pointers lead into the strings of `command`, which must stay alive and unchanged until
    // the spawn has returned.
    std::vector<char*> argv;
    for (auto& part : command)
        argv.push_back(part.data());
    argv.push_back(nullptr);
    if (posix_spawn(&m_pid, executable.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
        throw std::runtime_error("cannot start " + executable);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!Accepts(m_port)) {
        int status = 0;
        // Gives 0 while nginx is still running and its pid once it has ended, so a rejected
        // configuration is reported at once and not after the ten seconds.
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            throw std::runtime_error("nginx ended at start; see " + (work / "error.log").string());
        }
        if (std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error("nginx does not accept connections");
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

Nginx::~Nginx()
{
    // An id of -1 or 0 must not reach kill, where it would address many processes instead of one.
    if (m_pid <= 0)
        return;
    ::kill(m_pid, SIGQUIT); // ends once its connections are served
    int status = 0;
    ::waitpid(m_pid, &status, 0);
}

CuttingRelay::CuttingRelay(int upstreamPort)
    : m_upstreamPort(upstreamPort)
{
    // The listener and m_port are set before the thread starts, as Serve uses the listener
    // straight away.
    m_listener = TestSupport::ListenOnLoopback(16, m_port, "the cutting relay");
    m_thread = std::thread([this] { Serve(); });
}

CuttingRelay::~CuttingRelay()
{
    // The flag goes up first so that the woken thread sees it. The listener is closed only after
    // the join, when the thread can no longer be polling it.
    m_stop = true;
    ::shutdown(m_listener, SHUT_RDWR);
    m_thread.join();
    ::close(m_listener);
}

void CuttingRelay::Serve()
{
    while (!m_stop) {
        pollfd waiting{m_listener, POLLIN, 0};
        // The 100 ms limit bounds how long a stop can go unnoticed while no client comes.
        if (::poll(&waiting, 1, 100) <= 0)
            continue;
        const int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        Relay(client);
        ::close(client);
    }
}

void CuttingRelay::Relay(int client)
{
    const int upstream = ConnectToLoopback(m_upstreamPort);
    if (upstream < 0)
        return;
    // Taking the value and leaving 0 makes the cut apply to one connection only; 0 means no cut.
    const std::uint64_t cutAfter = m_cutAfter.exchange(0);
    m_lastBytes = 0;
    std::vector<char> buffer(256 * 1024);
    while (!m_stop) {
        pollfd both[2] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}};
        if (::poll(both, 2, 100) <= 0)
            continue;
        if (both[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            const ssize_t count = ::recv(client, buffer.data(), buffer.size(), 0);
            if (count <= 0 || !SendAll(upstream, buffer.data(), static_cast<std::size_t>(count)))
                break;
        }
        if (both[1].revents & (POLLIN | POLLHUP | POLLERR)) {
            ssize_t count = ::recv(upstream, buffer.data(), buffer.size(), 0);
            if (count <= 0)
                break;
            bool cut = false;
            // With a cut at 100, 90 bytes already sent and 20 just received, 110 passes the limit:
            // 10 are sent, the total becomes 100 and the connection ends. The total thus never
            // exceeds the cut, and the subtraction cannot wrap.
            if (cutAfter > 0 && m_lastBytes + static_cast<std::uint64_t>(count) >= cutAfter) {
                count = static_cast<ssize_t>(cutAfter - m_lastBytes);
                cut = true;
            }
            if (!SendAll(client, buffer.data(), static_cast<std::size_t>(count)))
                break;
            m_lastBytes += static_cast<std::uint64_t>(count);
            if (cut)
                break;
        }
    }
    ::close(upstream);
}

} // namespace DownloadBench
