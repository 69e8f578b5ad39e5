/*
 * Answers HTTP requests from a table of routes that a test may change while the server runs, and
 * records what came in and what completed. A server thread notes the request and copies its
 * handler under one lock, then runs the handler outside it. Completion callbacks append to a list
 * together with the current frame, and stepping the engine carries a test on until the list is
 * long enough. The content address is set once the server has started and cleared on destruction.
 */
#include "DownloadFixture.h"

#include <algorithm>

namespace DownloadTest {

std::vector<std::string> LeftoversIn(const std::filesystem::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with('.'))
            names.push_back(name);
    }
    return names;
}

std::string PatternBytes(std::size_t size, char seed)
{
    std::string bytes(size, '\0');
    // With seed 'a', byte 1 is 'h' (7) and byte 251 is 'q' (1758 % 26 = 16). The i / 251 term
    // shifts the 26-letter cycle, so data from a wrong offset tends to show.
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(seed + static_cast<char>((i * 7 + i / 251) % 26));
    return bytes;
}

DownloadFixture::DownloadFixture()
{
    server.server().Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
        Handler handler;
        {
            // Held for the lookup alone: a handler may wait at a gate, and keeping the lock
            // meanwhile would block Serve, Hits and other requests.
            std::lock_guard lock(m_lock);
            // Recorded before the lookup, so requests that end in 404 count too.
            m_hits.push_back({request.target, request.remote_port});
            if (auto route = m_routes.find(request.path); route != m_routes.end())
                handler = route->second;
        }
        if (handler)
            handler(request, response);
        else
            response.status = 404;
    });
    server.server().set_keep_alive_max_count(1000);
    // A thread serves one connection for as long as it is kept alive: enough of them for the
    // most transfers a test runs at once, whatever the machine's core count.
    server.server().new_task_queue = [] { return new httplib::ThreadPool(32); };
    server.server().set_tcp_nodelay(true);
    server.Start();
    GameAsset::Utility::sCDNPath = server.Url("/");
}

DownloadFixture::~DownloadFixture()
{
    gate.Open();
    GameAsset::Utility::sCDNPath.clear();
}

void DownloadFixture::Serve(const std::string& path, Handler handler)
{
    std::lock_guard lock(m_lock);
    m_routes[path] = std::move(handler);
}

void DownloadFixture::ServeBytes(const std::string& path, std::string body)
{
    Serve(path, [body = std::move(body)](const httplib::Request&, httplib::Response& response) {
        response.set_content(body, "application/octet-stream");
    });
}

void DownloadFixture::ServeCut(const std::string& path, std::string body, std::size_t sent, Gate* stall)
{
    // The content provider runs after the handler has returned, so it shares ownership of the
    // body.
    auto shared = std::make_shared<const std::string>(std::move(body));
    Serve(path, [shared, sent, stall](const httplib::Request&, httplib::Response& response) {
        response.set_content_provider(shared->size(), "application/octet-stream",
            [shared, sent, stall](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                // With 10 bytes announced and sent = 4, the call at offset 0 writes 4 bytes and
                // the call at offset 4 ends the answer.
                if (offset < sent) {
                    sink.write(shared->data() + offset, std::min(length, sent - offset));
                    return true;
                }
                if (stall)
                    stall->Wait();
                return false; // drops the connection before the announced end
            });
    });
}

std::vector<Hit> DownloadFixture::Hits() const
{
    std::lock_guard lock(m_lock);
    return m_hits;
}

GamePreUpdate::PreDownloadManager& DownloadFixture::MakeManager(GamePreUpdate::DownloadSettings settings)
{
    if (!settings.resumeFolder)
        settings.resumeFolder = (cache / ".partial-downloads").string();
    return engine.CreateObject("download").AddComponent<GamePreUpdate::PreDownloadManager>(std::move(settings));
}

GamePreUpdate::DownloadFinish DownloadFixture::Record()
{
    return [this](const std::string& fileName, const std::shared_ptr<GamePreUpdate::DownloadException>& e) {
        completions.push_back({fileName, e, engine.frameCount()});
    };
}

bool DownloadFixture::StepUntilCompletions(std::size_t count)
{
    // Counts from the start of the test, not from this call.
    return TestSupport::StepUntil(engine, [&] { return completions.size() >= count; });
}

} // namespace DownloadTest
