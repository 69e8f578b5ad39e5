#include "engine/web/LocalReaders.h"

#include "engine/Engine.h"
#include "engine/web/WebRequest.h"
#include "support/LoopbackServer.h"
#include "support/TempDir.h"
#include "support/TestZip.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

using namespace EngineHost;
using namespace TestSupport;
using namespace std::chrono_literals;

namespace {

// A package entry large enough that reading it takes a good many pieces (and a while) on any
// machine, built once for the suite.
constexpr std::uint64_t kLargeEntryBytes = std::uint64_t{192} * 1024 * 1024;

class LocalReadersTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_folder = new TempDir();
        WriteZipOfZeros(*s_folder / "large.apk", "assets/large.bin", kLargeEntryBytes);
    }
    static void TearDownTestSuite()
    {
        delete s_folder;
        s_folder = nullptr;
    }

    LocalReadersTest()
    {
        server.server().Get("/hello", [](const httplib::Request&, httplib::Response& response) {
            response.set_content("hello world", "text/plain");
        });
        server.server().Get("/stalled", [this](const httplib::Request&, httplib::Response& response) {
            std::unique_lock lock(m_lock);
            m_released.wait_for(lock, 20s, [this] { return m_release; });
            response.set_content("late", "text/plain");
        });
        server.Start();
        WriteFile(*s_folder / "small.txt", "small file");
    }
    ~LocalReadersTest() override
    {
        {
            std::lock_guard lock(m_lock);
            m_release = true;
        }
        m_released.notify_all();
    }

    static std::string LargeEntryUrl()
    {
        return "jar:file://" + (*s_folder / "large.apk").string() + "!/assets/large.bin";
    }
    static std::string SmallFileUrl() { return "file://" + (*s_folder / "small.txt").string(); }

    // Sends a read of the large entry and steps until its first pieces have arrived.
    std::shared_ptr<WebRequest> LargeReadInFlight()
    {
        auto request = WebRequest::Get(LargeEntryUrl());
        request->Send();
        EXPECT_TRUE(StepUntil(*engine, [&] { return request->downloadProgress() > 0.0f; }));
        EXPECT_LT(request->downloadProgress(), 1.0f) << "the read must still be in flight";
        return request;
    }

    static TempDir* s_folder;
    std::optional<Engine> engine{std::in_place};
    // Declared before the server: its stalled handler waits on them until the server stops.
    std::mutex m_lock;
    std::condition_variable m_released;
    bool m_release = false; // guarded by m_lock
    LoopbackServer server;
};

TempDir* LocalReadersTest::s_folder = nullptr;

TEST_F(LocalReadersTest, QuittingReturnsPromptlyWithALargePackagedReadInFlight)
{
    struct Case {
        std::string what;
        std::function<void(std::optional<Engine>&)> quit;
    };
    const Case cases[] = {
        {"application quit", [](auto&) { Application::Quit(); }},
        {"engine shut down", [](auto& running) { running.reset(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        engine.emplace();
        const auto large = LargeReadInFlight();
        c.quit(engine);
        // Promptly, not timed: had quitting waited for the read, the read would have reached
        // its end (progress 1) before the quit returned.
        EXPECT_FALSE(large->isDone()) << "an aborted read never completes";
        EXPECT_LT(large->downloadProgress(), 1.0f);
        EXPECT_TRUE(large->data().empty());
    }
}

TEST_F(LocalReadersTest, DisposingStopsAReadAndFreesItsReader)
{
    // Every reader busy with a large read; once disposed, a small read gets a reader. Had a
    // disposed read gone on, the small read could only start after it ended (progress 1).
    std::vector<std::shared_ptr<WebRequest>> large;
    for (int i = 0; i < LocalReaders::kThreads; ++i)
        large.push_back(LargeReadInFlight());
    for (const auto& request : large)
        request->Dispose();
    const auto small = WebRequest::Get(SmallFileUrl());
    small->Send();
    ASSERT_TRUE(StepUntil(*engine, [&] { return small->isDone(); }));
    EXPECT_EQ(small->text(), "small file");
    for (const auto& request : large) {
        EXPECT_LT(request->downloadProgress(), 1.0f) << "the disposed read went on to its end";
        EXPECT_FALSE(request->isDone());
    }
}

TEST_F(LocalReadersTest, AnHttpRequestFinishesWhileALargeLocalReadRuns)
{
    const auto large = LargeReadInFlight();
    const auto http = WebRequest::Get(server.Url("/hello"));
    http->Send();
    ASSERT_TRUE(StepUntil(*engine, [&] { return http->isDone(); }));
    EXPECT_EQ(http->text(), "hello world");
    EXPECT_FALSE(large->isDone()) << "the HTTP request waited for the local read";

    ASSERT_TRUE(StepUntil(*engine, [&] { return large->isDone(); }));
    EXPECT_EQ(large->error(), "");
    EXPECT_EQ(large->data().size(), kLargeEntryBytes);
}

TEST_F(LocalReadersTest, ARequestPastItsTimeLimitCompletesWithAnError)
{
    struct Case {
        std::string what;
        std::string url;
        std::chrono::milliseconds timeout;
        std::string error; // contained in error()
    };
    const Case cases[] = {
        {"an HTTP answer that never comes", server.Url("/stalled"), 200ms, "timed out"},
        {"a large packaged read", LargeEntryUrl(), 5ms, "the request timed out after 5 ms"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto request = WebRequest::Get(c.url);
        request->SetTimeout(c.timeout);
        EXPECT_EQ(request->timeout(), c.timeout);
        request->Send();
        ASSERT_TRUE(StepUntil(*engine, [&] { return request->isDone(); }));
        EXPECT_NE(request->error().find(c.error), std::string::npos) << "error: " << request->error();
        EXPECT_TRUE(request->data().empty());
    }
    EXPECT_THROW(WebRequest::Get(SmallFileUrl())->SetTimeout(-1ms), std::invalid_argument);
}

} // namespace
