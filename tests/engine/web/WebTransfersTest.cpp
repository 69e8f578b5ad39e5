/*
 * Checks what happens to HTTP transfers when a request is disposed or released, or when its engine
 * quits or is destroyed. HeldServer sends one byte and then waits, which gives a test a steady
 * point in mid-transfer; after Release, its writes show whether the client is still there. The
 * tests step the engine until the answer has started, act, and then compare the server's view with
 * the request's state and with whether the transfer thread still runs.
 */
#include "engine/web/WebTransfers.h"

#include "engine/Component.h"
#include "engine/Engine.h"
#include "engine/web/WebRequest.h"
#include "support/LoopbackServer.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

using namespace EngineHost;
using namespace TestSupport;

namespace {

class Host : public Component { };

// A server whose answer starts (one byte) and then waits until the test releases it. Once
// released it keeps writing: a client that was aborted makes a write fail, a client still
// reading takes it all.
class HeldServer {
public:
    // Stays Pending until Serve ends. A failed write leads to ClientGone, and getting through all
    // the chunks leads to ClientKeptReading.
    enum class Outcome { Pending, ClientGone, ClientKeptReading };
    static constexpr std::size_t kChunk = 16 * 1024;
    static constexpr int kChunksAfterRelease = 1000;
    // Comes to 1 + 16384 * 1000 = 16,384,001 bytes. The volume matters because a write to a
    // connection that has just closed can still succeed into a system buffer; many writes give the
    // close time to surface as an error.
    static constexpr std::size_t kAnswerLength = 1 + kChunk * kChunksAfterRelease;

    // With `declareLength` the answer announces its length; otherwise it is chunked.
    explicit HeldServer(bool declareLength = false)
    {
        // A write to a closed connection must fail, not end the process.
        std::signal(SIGPIPE, SIG_IGN);
        m_server.server().Get("/held", [this, declareLength](const httplib::Request&, httplib::Response& response) {
            if (declareLength) {
                response.set_content_provider(kAnswerLength, "application/octet-stream",
                    [this](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                        // Serve writes the whole answer within one call, starting at offset 0. A
                        // call at another offset has nothing to continue, and returning false
                        // cancels the answer.
                        return offset == 0 ? Serve(sink) : false;
                    });
            } else {
                response.set_chunked_content_provider(
                    "application/octet-stream", [this](std::size_t, httplib::DataSink& sink) { return Serve(sink); });
            }
        });
        m_server.Start();
    }
    ~HeldServer()
    {
        // Release has to come before Stop: a handler may still be waiting in Serve, and only the
        // released flag lets it go on and finish.
        Release();
        m_server.Stop();
    }

    std::string Url() const { return m_server.Url("/held"); }
    bool answerStarted() const { return m_started; }
    Outcome outcome() const { return m_outcome; }
    void Release()
    {
        {
            // The flag changes under the lock so that a handler that has just tested it and is
            // about to sleep cannot miss the notification. Calling this again, as the destructor
            // does, changes nothing.
            std::lock_guard lock(m_lock);
            m_released = true;
        }
        m_changed.notify_all();
    }

private:
    // Runs on a server thread. `m_started` is set only after the first byte was written, so a test
    // that sees it knows that the answer is under way. The wait then holds the rest back until
    // Release. Returning false tells the server library to drop the answer, and true that it went
    // well.
    bool Serve(httplib::DataSink& sink)
    {
        if (!sink.write("x", 1))
            return Finish(Outcome::ClientGone);
        m_started = true;
        {
            std::unique_lock lock(m_lock);
            m_changed.wait(lock, [this] { return m_released; });
        }
        const std::string chunk(kChunk, 'y');
        for (int i = 0; i < kChunksAfterRelease; ++i) {
            if (!sink.write(chunk.data(), chunk.size()))
                return Finish(Outcome::ClientGone);
        }
        if (sink.done) // only chunked answers end with a marker
            sink.done();
        Finish(Outcome::ClientKeptReading);
        return true;
    }
    // Returns false in all cases, so a failed write can record its outcome and cancel the answer
    // in one statement. The successful path ignores this result and returns true itself.
    bool Finish(Outcome outcome)
    {
        m_outcome = outcome;
        return false;
    }

    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_released = false; // guarded by m_lock
    // Written by the server thread and read by the test thread without `m_lock`, hence atomic,
    // like the outcome below.
    std::atomic<bool> m_started = false;
    std::atomic<Outcome> m_outcome = Outcome::Pending;
    LoopbackServer m_server;
};

// Lets GoogleTest print an outcome by name when a comparison fails.
std::ostream& operator<<(std::ostream& out, HeldServer::Outcome outcome)
{
    switch (outcome) {
    case HeldServer::Outcome::Pending:
        return out << "pending";
    case HeldServer::Outcome::ClientGone:
        return out << "client gone";
    case HeldServer::Outcome::ClientKeptReading:
        return out << "client kept reading";
    }
    return out;
}

TEST(WebTransfersTest, ARequestInFlightIsAbortedWhenDisposedReleasedOrItsEngineShutsDown)
{
    struct Case {
        std::string what;
        std::function<void(std::shared_ptr<WebRequest>&, std::optional<Engine>&)> abort;
    };
    const Case cases[] = {
        {"disposed", [](auto& request, auto&) { request->Dispose(); }},
        {"last reference released", [](auto& request, auto&) { request.reset(); }},
        {"engine shut down", [](auto&, auto& engine) { engine.reset(); }},
        {"engine quit", [](auto&, auto& engine) { engine->Quit(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HeldServer server;
        // Held in an optional so that a case can destroy the engine in the middle of the test.
        std::optional<Engine> engine;
        engine.emplace();
        auto request = WebRequest::Get(server.Url());
        request->Send();
        ASSERT_TRUE(StepUntil(*engine, [&] { return server.answerStarted(); }));

        // The abort must come before Release; otherwise the client could read the whole answer
        // first and the outcome would be ClientKeptReading.
        c.abort(request, engine);
        server.Release();
        ASSERT_TRUE(TestSupport::WaitUntil([&] { return server.outcome() != HeldServer::Outcome::Pending; }));
        EXPECT_EQ(server.outcome(), HeldServer::Outcome::ClientGone) << "the server sees the connection close";
        // Fails only if the thread runs while the engine is gone. In the cases that keep their
        // engine, the thread may still be running here.
        EXPECT_FALSE(WebTransfers::Instance().running() && !engine)
            << "the transfer thread does not outlive its engine";
        // The released case has no request left to look at. Where the engine still exists, a few
        // more frames give a wrongly delivered completion the chance to show.
        if (request) {
            if (engine) {
                for (int frame = 0; frame < 3; ++frame)
                    engine->Step(0.016f);
            }
            EXPECT_FALSE(request->isDone()) << "an aborted request never completes";
            EXPECT_EQ(request->error(), "");
            EXPECT_TRUE(request->data().empty());
        }
        request.reset();
        engine.reset();
        EXPECT_FALSE(WebTransfers::Instance().running());
    }
}

TEST(WebTransfersTest, ADisposedRequestEndsAWaitOnIt)
{
    HeldServer server;
    Engine engine;
    Host& host = engine.CreateObject("host").AddComponent<Host>();
    const auto request = WebRequest::Get(server.Url());
    bool resumed = false;
    auto wait = [&]() -> Task {
        request->Send();
        co_await UntilDone(request);
        resumed = true;
    };
    host.StartTask(wait());
    ASSERT_TRUE(StepUntil(engine, [&] { return server.answerStarted(); }));
    request->Dispose();
    // A single step must be enough to resume the task, although the held answer never finished:
    // disposal ends the wait as well as completion does.
    engine.Step(0.016f);
    EXPECT_TRUE(resumed);
}

TEST(WebTransfersTest, ProgressGrowsWhileTheAnswerArrivesAndIsOneWhenDone)
{
    // Declares the length so that progress can be a fraction of a known total. With one byte of
    // 16,384,001 received, that is about 0.00000006: above zero, yet far below 1.
    HeldServer server(true);
    Engine engine;
    const auto request = WebRequest::Get(server.Url());
    request->Send();
    EXPECT_EQ(request->downloadProgress(), 0.0f);
    ASSERT_TRUE(StepUntil(engine, [&] { return request->downloadProgress() > 0.0f; }));
    EXPECT_LT(request->downloadProgress(), 1.0f);
    EXPECT_FALSE(request->isDone());
    server.Release();
    ASSERT_TRUE(StepUntil(engine, [&] { return request->isDone(); }));
    EXPECT_EQ(request->error(), "");
    EXPECT_EQ(request->data().size(), HeldServer::kAnswerLength);
    EXPECT_EQ(request->downloadProgress(), 1.0f);
    EXPECT_EQ(server.outcome(), HeldServer::Outcome::ClientKeptReading);
}

TEST(WebTransfersTest, ANewEngineRunsRequestsAfterTheLastOneShutDown)
{
    LoopbackServer server;
    server.server().Get("/hello",
        [](const httplib::Request&, httplib::Response& response) { response.set_content("hello", "text/plain"); });
    server.Start();
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("engine " + std::to_string(round));
        // The engine is destroyed at the end of each round, so the next round has to get transfers
        // going again after a complete shutdown.
        Engine engine;
        const auto request = WebRequest::Get(server.Url("/hello"));
        request->Send();
        ASSERT_TRUE(StepUntil(engine, [&] { return request->isDone(); }));
        EXPECT_EQ(request->text(), "hello");
    }
}

TEST(WebTransfersTest, ARequestSentAfterTheEngineQuitFailsAtOnce)
{
    Engine engine;
    engine.Quit();
    const auto request = WebRequest::Get("http://127.0.0.1:1/never");
    request->Send();
    // No step is made between Send and this check: after Quit, the failure shows at once instead
    // of at a frame start. The transfer thread must not be started for it either.
    EXPECT_TRUE(request->isDone());
    EXPECT_EQ(request->error(), "the engine is shutting down");
    EXPECT_FALSE(WebTransfers::Instance().running());
}

} // namespace
