#pragma once

#include "download/PreDownloadManager.h"

#include "engine/Engine.h"
#include "storage/Utility.h"
#include "support/LogCapture.h"
#include "support/LoopbackServer.h"
#include "support/TempDir.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace DownloadTest {

// A point where server handlers wait until the test lets them go (or ends).
class Gate {
public:
    void Open()
    {
        std::lock_guard lock(m_lock);
        m_open = true;
        m_opened.notify_all();
    }
    void Wait()
    {
        std::unique_lock lock(m_lock);
        m_opened.wait(lock, [this] { return m_open; });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_opened;
    bool m_open = false; // guarded by m_lock
};

// What one completion callback received, and in which frame.
struct Completion {
    std::string fileName;
    std::shared_ptr<GamePreUpdate::DownloadException> error;
    std::uint64_t frame = 0;
};

// A request the server received.
struct Hit {
    std::string target; // path and query as sent
    int remotePort = 0; // tells connections apart
};

// Names in `folder` that a write left behind beside its files: hidden temporaries.
std::vector<std::string> LeftoversIn(const std::filesystem::path& folder);

// `size` bytes that differ from position to position.
std::string PatternBytes(std::size_t size, char seed = 'a');

// An engine with a manual clock, a temporary folder, a loopback HTTP server whose routes a test
// sets at any time, and the log of every thread. The content address points at the server.
class DownloadFixture : public ::testing::Test {
protected:
    using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

    DownloadFixture();
    ~DownloadFixture() override;

    // The route answers GET `path` (without query).
    void Serve(const std::string& path, Handler handler);
    void ServeBytes(const std::string& path, std::string body);
    // Announces `announced` bytes, sends the first `sent`, then waits at `stall` (or, with no
    // gate, closes the connection).
    void ServeCut(const std::string& path, std::string body, std::size_t sent, Gate* stall);
    std::vector<Hit> Hits() const;

    GamePreUpdate::PreDownloadManager& MakeManager(GamePreUpdate::DownloadSettings settings = {});
    GamePreUpdate::DownloadFinish Record();
    bool StepUntilCompletions(std::size_t count);

    Gate gate; // released before the server stops, so stalled handlers end
    TestSupport::TempDir cache; // bodies in progress, unless a test chooses another folder
    TestSupport::LoopbackServer server;
    TestSupport::TempDir dir;
    TestSupport::LogCapture log;
    EngineHost::Engine engine; // destroyed first: its destruction stops the worker
    std::vector<Completion> completions; // main thread only

private:
    mutable std::mutex m_lock;
    std::map<std::string, Handler> m_routes; // guarded by m_lock
    std::vector<Hit> m_hits; // guarded by m_lock
};

} // namespace DownloadTest
