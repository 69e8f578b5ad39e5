#pragma once

#include "host/HeadDeadlines.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace httplib {
class Server;
}

namespace PreUpdateHost {

// The files a release folder publishes, as a content server and the update server see them:
//   /getPreUpdate.php?appid=…&appver=…  the update-info answer: apps/<appid>/getPreUpdate.php
//                                       when the release has one for that app, else the
//                                       release's getPreUpdate.php
//   /content/<path>                     the files of the release's content folder
// The same addresses as a static web server rooted at the release folder, so a launch sees no
// difference between the two.
struct ReleaseFolder {
    static constexpr std::string_view kUpdateInfoPath = "/getPreUpdate.php";
    static constexpr std::string_view kContentPrefix = "/content/";

    std::filesystem::path root;

    // The answer file for the app `appIdentifier` (empty: the default). An identifier that is
    // not a plain name (letters, digits, ".", "_", "-", and not "." or "..") gets the default.
    // None when the file is missing or a link leads out of the release.
    std::optional<std::filesystem::path> UpdateInfoAnswer(std::string_view appIdentifier) const;
    // The file a request path below kContentPrefix names, or none when it names nothing inside
    // the content folder: an empty, "." or ".." element, a backslash or NUL, an absolute path, a
    // folder, a missing file, or a link that leads outside. `requestPath` is already
    // percent-decoded.
    std::optional<std::filesystem::path> ContentFile(std::string_view requestPath) const;

    // Throws UsageError, naming `root` as the command line gave it, when it is not a folder
    // holding getPreUpdate.php and content/.
    static void Check(const std::filesystem::path& root);

private:
    // `path` resolved, when it is a file inside the release (links followed); else none.
    std::optional<std::filesystem::path> Inside(const std::filesystem::path& path) const;
};

// A development server for one release folder on a loopback address (cpp-httplib): a pool of
// workers of its own, a listen backlog of kListenBacklog, and a few seconds for each request's
// head (a client that sends slower is cut off). It refuses a port another server listens on.
// Every request is reported as one line through `log`, from the server's threads.
class ReleaseServer {
public:
    using RequestLog = std::function<void(const std::string& line)>;
    static constexpr int kWorkers = 64;
    static constexpr int kListenBacklog = 512;
    static constexpr std::chrono::seconds kHeadTime{3};

    // Serves what `releaseFolder` holds at each request, so a release may be built, or
    // replaced, while the server runs.
    ReleaseServer(const std::filesystem::path& releaseFolder, RequestLog log);
    ~ReleaseServer();
    ReleaseServer(const ReleaseServer&) = delete;
    ReleaseServer& operator=(const ReleaseServer&) = delete;

    // Binds to `host` on `port` (0: a free port) and returns the port. Throws UsageError when
    // the address cannot be bound.
    int Bind(const std::string& host, int port);
    // Serves on a thread of its own until Stop.
    void Start();
    // Stops serving and joins the thread; idempotent.
    void Stop();
    // Serves on the calling thread until Stop is called from another one.
    void Serve();

    // "http://<host>:<port>" + path.
    std::string Url(std::string_view path = "/") const;
    const ReleaseFolder& release() const { return m_release; }

private:
    void Route();

    ReleaseFolder m_release;
    RequestLog m_log;
    std::unique_ptr<HeadDeadlines> m_deadlines;
    std::unique_ptr<httplib::Server> m_server;
    int m_listener = -1; // the listening socket, once bound
    std::string m_host;
    int m_port = 0;
    std::thread m_thread;
    std::atomic<bool> m_finished{false}; // the serving thread's loop has returned
};

} // namespace PreUpdateHost
