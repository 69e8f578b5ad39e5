// Ctrl-C and SIGTERM: a launch ends with its summary and keeps what it fetched; a release build
// leaves nothing behind. And the download progress of one large file, which such a launch shows.
#include "host/ProgramRun.h"
#include "host/ChildProcess.h"

#include "support/LoopbackServer.h"
#include "support/TempDir.h"
#include "support/Wait.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <thread>

using HostTests::RunPreupdate;
using TestSupport::ReadFile;
using TestSupport::WriteFile;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::size_t kLargeFileBytes = std::size_t{6} << 20;

// Bytes that differ from place to place, so a resumed body that went wrong would show.
std::string LargeBody()
{
    std::string body(kLargeFileBytes, '\0');
    std::uint32_t state = 12345;
    for (char& byte : body) {
        state = state * 1103515245u + 12345u;
        byte = static_cast<char>(state >> 24);
    }
    return body;
}

// A static server over a release folder that sends files larger than 1 MB at about 4 MB/s (with
// an entity tag, so a body cut short can be resumed), and notes which requests asked for a range.
// It can hold such a body half way until the test lets it go, so that a launch is surely stopped
// while the file is on its way, however slowly the machine runs.
class SlowReleaseServer {
public:
    explicit SlowReleaseServer(fs::path release)
        : m_release(std::move(release))
    {
        m_server.server().Get(R"(/(.*))", [this](const httplib::Request& request, httplib::Response& response) {
            const fs::path file = m_release / request.matches[1].str();
            std::error_code error;
            if (!fs::is_regular_file(file, error)) {
                response.status = 404;
                return;
            }
            {
                std::lock_guard lock(m_lock);
                m_requests.emplace_back(request.path, request.has_header("Range"));
            }
            auto body = std::make_shared<std::string>(ReadFile(file));
            response.set_header("ETag", "\"" + std::to_string(body->size()) + "\"");
            const bool slow = body->size() > (std::size_t{1} << 20);
            response.set_content_provider(body->size(), "application/octet-stream",
                [this, body, slow](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                    const std::size_t chunk = std::min<std::size_t>(length, 64 * 1024);
                    if (slow)
                        std::this_thread::sleep_for(16ms); // the pace of the line, not a wait of the test
                    if (slow && offset >= body->size() / 2)
                        WaitUntilLetGo();
                    return sink.write(body->data() + offset, chunk);
                });
        });
        m_server.Start();
    }
    ~SlowReleaseServer() { LetGo(); } // before the server stops: it waits for its handlers

    // Large bodies stop half way from now on, until LetGo.
    void HoldHalfWay()
    {
        std::lock_guard lock(m_lock);
        m_holding = true;
    }
    void LetGo()
    {
        std::lock_guard lock(m_lock);
        m_holding = false;
        m_letGo.notify_all();
    }

    std::string address() const { return m_server.Url(""); }
    // Requests for `path` so far, and whether each asked for a range.
    std::vector<bool> RangesAskedFor(const std::string& path)
    {
        std::lock_guard lock(m_lock);
        std::vector<bool> ranges;
        for (const auto& [requested, range] : m_requests)
            if (requested == path)
                ranges.push_back(range);
        return ranges;
    }

private:
    void WaitUntilLetGo()
    {
        std::unique_lock lock(m_lock);
        m_letGo.wait(lock, [this] { return !m_holding; });
    }

    fs::path m_release;
    std::mutex m_lock;
    std::condition_variable m_letGo;
    bool m_holding = false; // guarded by m_lock
    std::vector<std::pair<std::string, bool>> m_requests; // guarded by m_lock
    TestSupport::LoopbackServer m_server; // last: stopped before what its handlers touch goes
};

// The app is built without the large file; the release on the server has it.
struct GameWithALargeUpdate {
    explicit GameWithALargeUpdate(const fs::path& folder)
        : server(folder / "published")
    {
        WriteFile(folder / "content" / "data" / "a.json", "{}");
        WriteFile(folder / "lua" / "scene.lua", "engine.register_scene('gamemain', function(scene) end)\n");
        const auto Build = [&](const fs::path& out) {
            return RunPreupdate({"release", "build", "--content", (folder / "content").string(), "--modules",
                (folder / "lua").string(), "--out", out.string(), "--cdn", server.address() + "/content"});
        };
        const auto app = Build(folder / "app");
        EXPECT_EQ(app.status, 0) << app.err;
        WriteFile(folder / "content" / "data" / "large.bin", LargeBody());
        const auto published = Build(folder / "published");
        EXPECT_EQ(published.status, 0) << published.err;
        package = (folder / "app" / "device" / "base.apk").string();
        updateUrl = server.address() + "/getPreUpdate.php";
    }

    SlowReleaseServer server;
    std::string package;
    std::string updateUrl;
};

std::vector<nlohmann::json> Events(const std::string& out)
{
    std::vector<nlohmann::json> events;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        auto event = nlohmann::json::parse(line, nullptr, false);
        if (!event.is_discarded())
            events.push_back(std::move(event));
    }
    return events;
}

TEST(InterruptionTest, ProgressMovesWhileOneLargeFileDownloads)
{
    TestSupport::TempDir folder;
    GameWithALargeUpdate game(folder.path());
    const auto result = RunPreupdate({"run", "--json", "--timeout", "60", "--device", (folder / "phone").string(),
        "--package", game.package, "--update-url", game.updateUrl});
    ASSERT_EQ(result.status, 0) << result.out << result.err;
    std::set<std::int64_t> partial; // byte counts seen while the file was on its way
    nlohmann::json summary;
    for (const auto& event : Events(result.out)) {
        if (event["event"] == "progress" && event["stage"] == "download" && event["files"] == 0 && event["bytes"] > 0)
            partial.insert(event["bytes"].get<std::int64_t>());
        if (event["event"] == "summary")
            summary = event;
    }
    EXPECT_GE(partial.size(), 3u) << "the line moves before the file is whole";
    EXPECT_EQ(summary["bytesDownloaded"], kLargeFileBytes) << summary.dump();
    EXPECT_EQ(summary["filesDownloaded"], 1) << summary.dump();
    EXPECT_EQ(summary["updateCheck"], "updated") << summary.dump();
}

TEST(InterruptionTest, CtrlCDuringADownloadKeepsWhatArrivedForTheNextLaunch)
{
    TestSupport::TempDir folder;
    GameWithALargeUpdate game(folder.path());
    game.server.HoldHalfWay();
    const std::vector<std::string> arguments{"run", "--json", "--timeout", "60", "--device",
        (folder / "phone").string(), "--package", game.package, "--update-url", game.updateUrl};
    const auto pid =
        PreUpdateHost::StartChild(HostTests::PreupdateProgram(), arguments, {folder / "out", folder / "err"});
    ASSERT_TRUE(pid);
    const bool downloading = TestSupport::WaitUntil(
        [&] {
            std::error_code error;
            if (!fs::exists(folder / "out", error))
                return false;
            for (const auto& event : Events(ReadFile(folder / "out")))
                if (event["event"] == "progress" && event["stage"] == "download" && event["bytes"] > 0)
                    return true;
            return false;
        },
        60s);
    ::kill(*pid, SIGINT);
    const auto status = PreUpdateHost::WaitForChild(*pid, 30s);
    ASSERT_TRUE(downloading) << ReadFile(folder / "out");
    EXPECT_EQ(status, 130) << ReadFile(folder / "err");
    EXPECT_EQ(ReadFile(folder / "err"), "") << "a graceful stop has nothing to complain of";
    const auto events = Events(ReadFile(folder / "out"));
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back()["event"], "summary");
    EXPECT_EQ(events.back()["outcome"], "interrupted");
    const auto fetched = events.back()["bytesDownloaded"].get<std::int64_t>();
    EXPECT_GT(fetched, 0);
    EXPECT_LT(fetched, static_cast<std::int64_t>(kLargeFileBytes)) << "interrupted before the file was whole";
    ASSERT_EQ(game.server.RangesAskedFor("/content/data/large.bin"), std::vector<bool>{false});

    game.server.LetGo();
    const auto next = RunPreupdate(
        {"run", "--quiet", "--timeout", "60", "--device", (folder / "phone").string(), "--update-url", game.updateUrl});
    EXPECT_EQ(next.status, 0) << next.out << next.err;
    const auto ranges = game.server.RangesAskedFor("/content/data/large.bin");
    ASSERT_GE(ranges.size(), 2u);
    EXPECT_TRUE(ranges[1]) << "the next launch's first request for the file resumes it";
    EXPECT_EQ(ReadFile(folder / "phone" / "files" / "Bundles" / "common" / "data" / "large.bin"), LargeBody());
}

TEST(InterruptionTest, CtrlCDuringAReleaseBuildLeavesNothingBehind)
{
    TestSupport::TempDir folder;
    WriteFile(folder / "lua" / "scene.lua", "engine.register_scene('gamemain', function(scene) end)\n");
    for (int index = 0; index < 12; ++index)
        WriteFile(folder / "content" / "data" / ("large" + std::to_string(index) + ".bin"), LargeBody());
    // Left by a build that was killed: the next build removes it.
    fs::create_directories(folder / ".release.building-Ab12Cd" / "content");
    const auto pid = PreUpdateHost::StartChild(HostTests::PreupdateProgram(),
        {"release", "build", "--content", (folder / "content").string(), "--modules", (folder / "lua").string(),
            "--out", (folder / "release").string()},
        {folder / "out", folder / "err"});
    ASSERT_TRUE(pid);
    const bool copying = TestSupport::WaitUntil(
        [&] {
            std::error_code error;
            return fs::exists(folder / "out", error) &&
                ReadFile(folder / "out").find("copying the content") != std::string::npos;
        },
        60s);
    ::kill(*pid, SIGINT);
    const auto status = PreUpdateHost::WaitForChild(*pid, 60s);
    ASSERT_TRUE(copying) << ReadFile(folder / "out");
    EXPECT_EQ(status, 130) << ReadFile(folder / "out") << ReadFile(folder / "err");
    EXPECT_EQ(ReadFile(folder / "err"), "preupdate: interrupted\n");
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(folder.path()))
        left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"content", "err", "lua", "out"}));
}

} // namespace
