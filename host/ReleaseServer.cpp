#include "host/ReleaseServer.h"

#include "host/Console.h"
#include "host/HeadDeadlines.h"
#include "host/HostFiles.h"

#include <httplib.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#include <sys/socket.h>

namespace PreUpdateHost {

namespace {

namespace fs = std::filesystem;

bool IsPlainName(std::string_view name)
{
    if (name.empty() || name == "." || name == ".." || name.size() > 200)
        return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
            c == '-';
    });
}

// Whether `inner` (both canonical) lies inside `outer`, element by element.
bool Contains(const fs::path& outer, const fs::path& inner)
{
    auto outerElement = outer.begin();
    auto innerElement = inner.begin();
    for (; outerElement != outer.end(); ++outerElement, ++innerElement) {
        if (innerElement == inner.end() || *outerElement != *innerElement)
            return false;
    }
    return true;
}

// A request's peer as the head deadlines know it.
std::string PeerOf(const httplib::Request& request)
{
    return request.remote_addr + ":" + std::to_string(request.remote_port);
}

// Whether some range of `request` lies in a file of `length` bytes (no Range header: yes).
bool SatisfiableRange(const httplib::Request& request, std::uint64_t length)
{
    if (!request.has_header("Range"))
        return true;
    if (request.ranges.empty())
        return false; // not understood, or no range at all: nothing of the file can be sent
    return std::any_of(request.ranges.begin(), request.ranges.end(), [length](const httplib::Range& range) {
        if (range.first >= 0)
            return static_cast<std::uint64_t>(range.first) < length;
        return range.second > 0 && length > 0; // the last N bytes
    });
}

// Streams a file in pieces so that large files never sit in memory whole.
void ServeFile(const httplib::Request& request, const fs::path& file, std::uint64_t length, httplib::Response& response,
    const char* contentType)
{
    if (!SatisfiableRange(request, length)) {
        response.status = 416;
        response.set_header("Content-Range", "bytes */" + std::to_string(length));
        return;
    }
    auto stream = std::shared_ptr<std::FILE>(std::fopen(file.c_str(), "rb"), [](std::FILE* f) {
        if (f)
            std::fclose(f);
    });
    if (!stream) {
        response.status = 404;
        return;
    }
    response.set_content_provider(static_cast<std::size_t>(length), contentType,
        [stream](std::size_t offset, std::size_t wanted, httplib::DataSink& sink) {
            char buffer[64 * 1024];
            if (std::fseek(stream.get(), static_cast<long>(offset), SEEK_SET) != 0)
                return false;
            const std::size_t read = std::fread(buffer, 1, std::min(wanted, sizeof buffer), stream.get());
            if (read == 0)
                return false;
            return sink.write(buffer, read);
        });
}

} // namespace

std::optional<fs::path> ReleaseFolder::Inside(const fs::path& path) const
{
    // Links are followed, but what they reach must still be inside the release.
    std::error_code error;
    const fs::path releaseRoot = fs::canonical(root, error);
    if (error)
        return std::nullopt;
    const fs::path resolved = fs::canonical(path, error);
    if (error || !Contains(releaseRoot, resolved) || !fs::is_regular_file(resolved, error))
        return std::nullopt;
    return resolved;
}

std::optional<fs::path> ReleaseFolder::UpdateInfoAnswer(std::string_view appIdentifier) const
{
    if (IsPlainName(appIdentifier)) {
        if (auto perApp = Inside(root / "apps" / std::string(appIdentifier) / "getPreUpdate.php"))
            return perApp;
    }
    return Inside(root / "getPreUpdate.php");
}

std::optional<fs::path> ReleaseFolder::ContentFile(std::string_view requestPath) const
{
    if (!requestPath.starts_with(kContentPrefix))
        return std::nullopt;
    std::string_view relative = requestPath.substr(kContentPrefix.size());
    fs::path candidate = root / "content";
    while (true) {
        const std::size_t slash = relative.find('/');
        const std::string_view element = relative.substr(0, slash);
        if (element.empty() || element == "." || element == ".." ||
            element.find_first_of(std::string_view("\\\0", 2)) != std::string_view::npos)
            return std::nullopt;
        candidate /= std::string(element);
        if (slash == std::string_view::npos)
            break;
        relative.remove_prefix(slash + 1);
    }
    // Links are followed, but the file they reach must still be inside the content folder.
    std::error_code error;
    const fs::path contentRoot = fs::canonical(root / "content", error);
    if (error)
        return std::nullopt;
    const fs::path resolved = fs::canonical(candidate, error);
    if (error || !Contains(contentRoot, resolved) || !fs::is_regular_file(resolved, error))
        return std::nullopt;
    return resolved;
}

void ReleaseFolder::Check(const fs::path& root)
{
    std::error_code error;
    if (!fs::is_directory(root, error))
        throw UsageError(fmt::format("--release {}: not a folder", root.string()));
    if (!fs::is_regular_file(root / "getPreUpdate.php", error) || !fs::is_directory(root / "content", error))
        throw UsageError(fmt::format("--release {}: not a release folder (it needs getPreUpdate.php and content/; "
                                     "`preupdate release build` makes one)",
            root.string()));
}

ReleaseServer::ReleaseServer(const fs::path& releaseFolder, RequestLog log)
    : m_release{fs::absolute(releaseFolder)}
    , m_log(std::move(log))
    , m_deadlines(std::make_unique<HeadDeadlines>(kHeadTime))
    , m_server(std::make_unique<httplib::Server>())
{
    m_server->new_task_queue = [] { return new httplib::ThreadPool(kWorkers); };
    // A connection kept open between requests holds a worker: not for long.
    m_server->set_keep_alive_timeout(2);
    // Not SO_REUSEPORT (the library's default): a second server on the port would share it
    // and answer half of the requests. Only SO_REUSEADDR, so a restart reuses the port at once.
    m_server->set_socket_options([this](socket_t socket) {
        int yes = 1;
        ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        m_listener = socket;
    });
    m_server->set_pre_routing_handler([this](const httplib::Request& request, httplib::Response&) {
        m_deadlines->Arrived(PeerOf(request));
        return httplib::Server::HandlerResponse::Unhandled;
    });
    Route();
}

ReleaseServer::~ReleaseServer() { Stop(); }

void ReleaseServer::Route()
{
    m_server->Get(std::string(ReleaseFolder::kUpdateInfoPath),
        [this](const httplib::Request& request, httplib::Response& response) {
            const auto answer = m_release.UpdateInfoAnswer(request.get_param_value("appid"));
            std::error_code error;
            const auto length = answer ? fs::file_size(*answer, error) : 0;
            if (!answer || error) {
                response.status = 404;
                return;
            }
            ServeFile(request, *answer, length, response, "application/json; charset=utf-8");
        });
    m_server->Get(R"(/content/.*)", [this](const httplib::Request& request, httplib::Response& response) {
        const auto file = m_release.ContentFile(request.path);
        std::error_code error;
        const auto length = file ? fs::file_size(*file, error) : 0;
        if (!file || error) {
            response.status = 404;
            return;
        }
        ServeFile(request, *file, length, response, "application/octet-stream");
    });
    m_server->set_logger([this](const httplib::Request& request, const httplib::Response& response) {
        m_deadlines->Answered(PeerOf(request)); // the next request's head, on a connection kept open
        std::string length = response.get_header_value("Content-Length");
        if (length.empty())
            length = std::to_string(response.body.size());
        // The target as it was sent, before decoding: the line shows exactly what was asked.
        if (request.method.empty()) {
            // Not an HTTP request at all: a TLS handshake on this plain port, or noise.
            m_log(fmt::format("{} (not an HTTP request; https:// to an http:// server?) {}",
                request.remote_addr.empty() ? "-" : request.remote_addr, response.status));
            return;
        }
        m_log(fmt::format("{} {} {} {} {} bytes", request.remote_addr, request.method, PrintableName(request.target),
            response.status, length));
    });
}

int ReleaseServer::Bind(const std::string& host, int port)
{
    m_host = host;
    if (port == 0)
        m_port = m_server->bind_to_any_port(host);
    else
        m_port = m_server->bind_to_port(host, port) ? port : -1;
    if (m_port <= 0)
        throw UsageError(
            fmt::format("cannot listen on {}:{} (address in use, or not an address of this machine)", host, port));
    // The library listens with a backlog of 5: many clients at once would be refused.
    if (m_listener >= 0)
        ::listen(m_listener, kListenBacklog);
    m_deadlines->Watch(m_port);
    return m_port;
}

void ReleaseServer::Start()
{
    m_finished = false;
    m_thread = std::thread([this] {
        m_server->listen_after_bind();
        m_finished = true;
    });
}

void ReleaseServer::Serve() { m_server->listen_after_bind(); }

void ReleaseServer::Stop()
{
    // A stop before the accept loop has started would be lost: wait for the loop first.
    while (m_thread.joinable() && !m_server->is_running() && !m_finished)
        std::this_thread::yield();
    m_server->stop();
    if (m_thread.joinable())
        m_thread.join();
}

std::string ReleaseServer::Url(std::string_view path) const
{
    const bool ipv6 = m_host.find(':') != std::string::npos;
    return fmt::format("http://{}{}{}:{}{}", ipv6 ? "[" : "", m_host, ipv6 ? "]" : "", m_port, path);
}

} // namespace PreUpdateHost
