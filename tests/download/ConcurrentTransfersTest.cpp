/*
 * Runs several downloads at once against local test servers and checks how many are open together,
 * which connections they share, and what one held, cancelled or paused transfer does to the rest.
 * Handlers keep requests open through OpenRequests or the fixture's gate, so overlap is forced and
 * does not depend on timing. Most tests queue files with a manager, step the engine until enough
 * completions are recorded, then compare files, peaks and client ports. One test pumps an
 * HttpFileClient directly with its own reader. Handlers are registered before the files that need
 * them are queued, and a held gate must be opened before the remaining completions are awaited.
 */
#include "download/HttpFileClient.h"
#include "download/ServerCertificateValidation.h"

#include "DownloadFixture.h"
#include "support/TestCertificates.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <stop_token>
#include <string>
#include <vector>
#include <set>

using GamePreUpdate::DownloadSettings;
using GamePreUpdate::ServerCertificateValidation;
using TestSupport::ReadFile;
using namespace DownloadTest;

namespace {

// Counts the requests a server holds open at once. A handler waits until `wanted` requests are
// open together (or a limit of real time passes, so a test that breaks fails instead of hanging).
class OpenRequests {
public:
    // Returns true once `wanted` requests have been open together, false when `limit` passes
    // first. Either way the caller is no longer counted as open on return. It blocks the handler's
    // thread, so the server must serve at least `wanted` requests in parallel.
    bool HoldUntilOpen(int wanted, std::chrono::milliseconds limit)
    {
        std::unique_lock lock(m_lock);
        ++m_open;
        m_peak = std::max(m_peak, m_open);
        m_changed.notify_all();
        // The test is on the peak, not on the current count: with `wanted` 4, the first handler to
        // wake lowers m_open to 3, and the other three must still see that four were reached. The
        // wait releases the lock, which lets further requests come in and be counted.
        const bool reached = m_changed.wait_for(lock, limit, [&] { return m_peak >= wanted; });
        --m_open;
        return reached;
    }
    int peak() const
    {
        std::lock_guard lock(m_lock);
        return m_peak;
    }

private:
    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    int m_open = 0; // guarded by m_lock
    // Only ever grows, so one object can measure only one situation; a later, lower peak would not
    // show.
    int m_peak = 0; // guarded by m_lock
};

class ConcurrentTransfersTest : public DownloadFixture {
protected:
    // `prefix`<i> for i in [0, count): a body each, held until `wanted` requests are open
    // together. The answer is an error when they never are within `limit`.
    void ServeHeld(const std::string& prefix, int count, int wanted, std::chrono::milliseconds limit)
    {
        for (int i = 0; i < count; ++i) {
            Serve("/" + prefix + std::to_string(i),
                [this, wanted, limit, i](const httplib::Request&, httplib::Response& response) {
                    // Body i has 20000 + i bytes, so each file has a length of its own and a body
                    // written to the wrong file fails the comparison.
                    if (open.HoldUntilOpen(wanted, limit))
                        response.set_content(
                            PatternBytes(20000 + static_cast<std::size_t>(i)), "application/octet-stream");
                    else
                        response.status = 503;
                });
        }
    }
    void AddAll(GamePreUpdate::PreDownloadManager& manager, const std::string& prefix, int count)
    {
        for (int i = 0; i < count; ++i)
            manager.AddDownFile(
                prefix + std::to_string(i), "", (dir / (prefix + std::to_string(i))).string(), Record(), nullptr);
    }
    // A connection keeps its client port for as long as it lives, so requests sent over one
    // connection add a single entry. The size of the set therefore stands for the number of
    // connections used.
    std::set<int> RemotePorts() const
    {
        std::set<int> ports;
        for (const auto& hit : Hits())
            ports.insert(hit.remotePort);
        return ports;
    }

    OpenRequests open;
};

TEST_F(ConcurrentTransfersTest, TenTransfersRunAtOnceAndTheirConnectionsServeTheNextFiles)
{
    auto& manager = MakeManager();
    ASSERT_EQ(manager.MaxDownLoadNum(), 10);
    // Ten files each wait for ten open requests. If only nine could run together, all nine would
    // wait out the ten seconds and be answered with 503.
    ServeHeld("held", 10, 10, std::chrono::seconds(10));
    AddAll(manager, "held", 10);
    ASSERT_TRUE(StepUntilCompletions(10));
    EXPECT_EQ(open.peak(), 10);
    for (const auto& completion : completions)
        EXPECT_EQ(completion.error, nullptr) << completion.fileName;
    for (int i = 0; i < 10; ++i)
        EXPECT_TRUE(ReadFile(dir / ("held" + std::to_string(i))) == PatternBytes(20000 + static_cast<std::size_t>(i)));

    for (int i = 0; i < 30; ++i)
        ServeBytes("/next" + std::to_string(i), "next");
    AddAll(manager, "next", 30);
    // `completions` still holds the first ten, so 40 means the ten held files and the thirty that
    // follow.
    ASSERT_TRUE(StepUntilCompletions(40));
    // The ten held requests were open together and so came from ten different ports. A total of
    // ten after forty requests means the last thirty opened no connection from a new port.
    EXPECT_EQ(RemotePorts().size(), 10u) << "the later files reuse the ten connections";
    EXPECT_TRUE(LeftoversIn(dir.path()).empty());
}

TEST_F(ConcurrentTransfersTest, NoMoreThanTheLimitRunAtOnce)
{
    for (const int limit : {1, 3}) {
        SCOPED_TRACE(limit);
        completions.clear();
        // The peak does not fall again, so each limit is measured with a fresh counter.
        OpenRequests probe;
        const std::string prefix = "limit" + std::to_string(limit) + "-";
        // Two files more than the limit keep a further transfer ready to start at once if the
        // limit were not kept: 3 files for a limit of 1, 5 for a limit of 3.
        const int files = limit + 2;
        for (int i = 0; i < files; ++i) {
            // Held until one more than the limit is open: with the limit kept, that never happens.
            Serve("/" + prefix + std::to_string(i),
                [&probe, limit](const httplib::Request&, httplib::Response& response) {
                    // The result is ignored because running out of time is the expected case. The
                    // 300 ms are the time in which a transfer too many would arrive and raise the
                    // peak to limit + 1.
                    probe.HoldUntilOpen(limit + 1, std::chrono::milliseconds(300));
                    response.set_content("limited", "application/octet-stream");
                });
        }
        auto& manager = MakeManager();
        manager.SetMaxDownLoadNum(limit);
        AddAll(manager, prefix, files);
        ASSERT_TRUE(StepUntilCompletions(static_cast<std::size_t>(files)));
        // Equality checks both sides: a higher peak breaks the limit, a lower one means the
        // allowed places were not all used.
        EXPECT_EQ(probe.peak(), limit);
        for (const auto& completion : completions)
            EXPECT_EQ(completion.error, nullptr);
        manager.sceneObject().Destroy();
        engine.Step(0.016f);
    }
}

TEST_F(ConcurrentTransfersTest, CancellingOneOfSeveralLeavesTheOthersRunning)
{
    auto& manager = MakeManager();
    const std::string body = PatternBytes(60000, 'c');
    for (const std::string name : {"c0", "c1", "c2"}) {
        Serve("/" + name, [this, body](const httplib::Request&, httplib::Response& response) {
            // The provider is called after the handler has returned, so it captures its own copy
            // of the body.
            response.set_content_provider(body.size(), "application/octet-stream",
                [this, body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                    // The 60000 bytes go out in steps of 20000. The first step, at offset 0,
                    // passes freely and gives the client something to report; the step at 20000
                    // waits for the gate, which leaves all three transfers under way.
                    if (offset >= 20000)
                        gate.Wait();
                    sink.write(body.data() + offset, std::min<std::size_t>(length, 20000));
                    return true;
                });
        });
    }
    // A set, because progress may be reported more than once for a file and must count once.
    std::set<std::string> started;
    for (const std::string name : {"c0", "c1", "c2"}) {
        manager.AddDownFile(name, "", (dir / name).string(), Record(),
            [&started, name](std::int64_t, std::int64_t, std::int64_t, std::int32_t) { started.insert(name); });
    }
    ASSERT_TRUE(TestSupport::StepUntil(engine, [&] { return started.size() == 3; }));

    // Entries are keyed by the full URL, not by the name passed to AddDownFile. Each URL was
    // queued once here, so the front entry is the one for c1.
    manager.dicDownloadCallBack.at(server.Url("/c1")).front()->cancel = true;
    // The gate is still shut, so this completion has to come from the cancellation and not from
    // the end of a body.
    ASSERT_TRUE(StepUntilCompletions(1));
    EXPECT_EQ(completions[0].fileName, (dir / "c1").string());
    ASSERT_NE(completions[0].error, nullptr);
    EXPECT_TRUE(completions[0].error->canReload);

    gate.Open();
    ASSERT_TRUE(StepUntilCompletions(3));
    for (const std::string name : {"c0", "c2"}) {
        // c0 and c2 may finish in either order, so each is looked up by its file name.
        const auto done = std::find_if(completions.begin(), completions.end(),
            [&](const Completion& c) { return c.fileName == (dir / name).string(); });
        ASSERT_NE(done, completions.end());
        EXPECT_EQ(done->error, nullptr) << name;
        EXPECT_TRUE(ReadFile(dir / name) == body) << name;
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "c1"));
    EXPECT_TRUE(LeftoversIn(dir.path()).empty());
}

TEST_F(ConcurrentTransfersTest, EveryNewConnectionIsCheckedWhileTransfersRunAtOnce)
{
    TestSupport::TestCertificateAuthority authority{"Concurrent Test CA"};
    const auto pem = authority.IssueServerCertificate("127.0.0.1", dir.path(), "secure");
    TestSupport::LoopbackServer secure(pem.certificate.string(), pem.key.string());

    std::mutex portsLock;
    std::set<int> ports; // guarded by portsLock
    secure.server().Get(R"(/s(\d+))", [&](const httplib::Request& request, httplib::Response& response) {
        {
            std::lock_guard lock(portsLock);
            ports.insert(request.remote_port);
        }
        // s0 to s3 wait for one another, which forces four connections at once; s4 and later are
        // answered immediately.
        const bool held = std::stoi(request.matches[1]) < 4;
        if (!held || open.HoldUntilOpen(4, std::chrono::seconds(10)))
            response.set_content("secure body", "application/octet-stream");
        else
            response.status = 503;
    });
    secure.Start();
    // Atomic because the test reads the count while the callback may run on another thread.
    std::atomic<int> checks{0};
    ServerCertificateValidation::SetCallback(
        [&](const std::string&, const GamePreUpdate::ServerCertificate&, const GamePreUpdate::CertificateChain&,
            GamePreUpdate::SslPolicyErrors errors) {
            ++checks;
            // Accepting only None makes the downloads depend on the certificate really validating
            // against the authority written to ca.pem below.
            return errors == GamePreUpdate::SslPolicyErrors::None;
        });
    DownloadSettings settings;
    settings.caCertificateFile = (dir / "ca.pem").string();
    authority.WriteCertificate(settings.caCertificateFile);
    // Names given to AddDownFile are resolved against this path, so AddAll now reaches the TLS
    // server.
    GameAsset::Utility::sCDNPath = secure.Url("/");
    {
        auto& manager = MakeManager(settings);
        manager.SetMaxDownLoadNum(4);
        AddAll(manager, "s", 4);
        ASSERT_TRUE(StepUntilCompletions(4));
        EXPECT_EQ(open.peak(), 4);
        EXPECT_EQ(checks.load(), 4) << "one check for each of the four connections";

        for (int i = 4; i < 16; ++i)
            manager.AddDownFile(
                "s" + std::to_string(i), "", (dir / ("s" + std::to_string(i))).string(), Record(), nullptr);
        ASSERT_TRUE(StepUntilCompletions(16));
        for (const auto& completion : completions)
            EXPECT_EQ(completion.error, nullptr) << completion.fileName;
        std::lock_guard lock(portsLock);
        // Four connections give 4 checks and 4 ports; if one is closed and replaced, both become
        // 5. A check repeated on a reused connection, or left out on a new one, would make the two
        // differ.
        EXPECT_EQ(static_cast<std::size_t>(checks.load()), ports.size()) << "every new connection is checked, once";
        // Reuse itself is the first test's; here a loaded machine may see a kept-alive
        // connection closed and a new one opened, which must then be checked too.
        EXPECT_LT(ports.size(), 16u) << "the connections were reused";
        manager.sceneObject().Destroy();
        engine.Step(0.016f);
    }
    // The callback refers to the local `checks`, so it is taken out while that still exists and
    // after the manager using it was destroyed.
    ServerCertificateValidation::SetCallback(nullptr);
}

} // namespace

namespace {

// Takes a body as the client hands it over; takes bytes at once only while `takes` says so.
class ReaderSlowToTake final : public GamePreUpdate::ResponseBodyReader {
public:
    explicit ReaderSlowToTake(std::function<bool()> takes)
        : m_takes(std::move(takes))
    {
    }
    bool OnResponse(const GamePreUpdate::ResponseHead&) override { return true; }
    bool OnRead(std::span<const char> bytes) override
    {
        received.append(bytes.data(), bytes.size());
        return true;
    }
    bool Cancelled() const override { return false; }
    // Const in the interface, hence the mutable counter. Every question is counted, whether the
    // answer is yes or no.
    bool TakesWithoutWaiting(std::size_t) const override
    {
        ++asks;
        return m_takes();
    }

    std::string received;
    mutable int asks = 0;

private:
    const std::function<bool()> m_takes;
};

} // namespace

TEST_F(ConcurrentTransfersTest, ATransferWhoseReaderCannotTakeBytesYetWaitsWhileTheOthersGoOn)
{
    // The 17 extra bytes keep the body from ending on a round block size, so its last piece is a
    // partial one.
    const std::string slowBody = PatternBytes(3 * 1024 * 1024 + 17, 's');
    const std::string otherBody = PatternBytes(1024 * 1024, 'o');
    ServeBytes("/slow.bin", slowBody);
    ServeBytes("/other.bin", otherBody);
    std::stop_source stop;
    GamePreUpdate::HttpFileClient client(DownloadSettings{}, stop.get_token());
    std::vector<const GamePreUpdate::ResponseBodyReader*> finished;
    // The slow one takes nothing until the other has finished: a client that waited for it
    // would never finish the other.
    ReaderSlowToTake slow([&] { return !finished.empty(); });
    ReaderSlowToTake other([] { return true; });
    client.SetConnectionLimit(2); // a connection each: on one, the other would queue behind
    client.Start(server.Url("/slow.bin"), slow);
    client.Start(server.Url("/other.bin"), other);
    // The number of turns is bounded, so a transfer that stalls fails the size check below instead
    // of looping forever.
    for (int turn = 0; turn < 2000 && finished.size() < 2; ++turn)
        client.Pump(
            std::chrono::milliseconds(50), [&](GamePreUpdate::ResponseBodyReader& reader, std::exception_ptr e) {
                EXPECT_EQ(e, nullptr);
                finished.push_back(&reader);
            });
    ASSERT_EQ(finished.size(), 2u);
    EXPECT_EQ(finished.front(), &other);
    // The first question comes while `finished` is empty and is refused, so the body can only
    // arrive after at least one more.
    EXPECT_GT(slow.asks, 1) << "the slow one was paused and asked again";
    EXPECT_EQ(slow.received, slowBody) << "a paused transfer loses and repeats no byte";
    EXPECT_EQ(other.received, otherBody);
}

TEST_F(ConcurrentTransfersTest, ABodyWaitingForItsFileWorkLeavesItsPlaceToTheNextTransfer)
{
    // One transfer at once and one file thread, whose work is held: the next body is fetched
    // meanwhile, and no more than two complete bodies wait for the file thread.
    // Shared with the handlers, which may still run when a failed test has returned.
    struct Requests {
        std::mutex lock;
        std::condition_variable changed;
        int count = 0; // guarded by lock
    };
    const auto requests = std::make_shared<Requests>();
    for (int i = 0; i < 4; ++i)
        Serve("/wait" + std::to_string(i), [requests, i](const httplib::Request&, httplib::Response& response) {
            {
                std::lock_guard counted(requests->lock);
                ++requests->count;
                requests->changed.notify_all();
            }
            response.set_content(PatternBytes(1000 + static_cast<std::size_t>(i)), "application/octet-stream");
        });
    DownloadSettings settings;
    settings.fileThreads = 1;
    settings.bodiesAwaitingFileWork = 2;
    // Holds the file work of every save path until the gate opens, so complete bodies pile up in
    // front of the single file thread.
    settings.beforeFileWork = [this](const std::string&) { gate.Wait(); };
    auto& manager = MakeManager(std::move(settings));
    manager.SetMaxDownLoadNum(1);
    AddAll(manager, "wait", 4);
    const auto requestsSoFar = [&] {
        std::lock_guard counted(requests->lock);
        return requests->count;
    };
    // With one transfer allowed, a second request can only come if wait0 gave up its place once
    // its body was complete, although its file work is still held.
    EXPECT_TRUE(TestSupport::StepUntil(
        engine, [&] { return requestsSoFar() >= 2; }, std::chrono::seconds(10)))
        << "the second transfer waited for the first file";
    {
        // The worker runs on without frames; a third request, if it came, would come at once.
        std::unique_lock waiting(requests->lock);
        // Returns early only if a third request arrives. wait0 and wait1 fill the room of two, so
        // the expected course is to wait the full 300 ms with the count still at 2.
        requests->changed.wait_for(waiting, std::chrono::milliseconds(300), [&] { return requests->count > 2; });
        EXPECT_EQ(requests->count, 2) << "a third body would exceed the room";
    }
    gate.Open();
    // Once file work goes on, room is freed and wait2 and wait3 are fetched too, so a held-back
    // transfer is delayed and not lost.
    ASSERT_TRUE(StepUntilCompletions(4));
    for (const auto& completion : completions)
        EXPECT_EQ(completion.error, nullptr) << completion.fileName;
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(ReadFile(dir / ("wait" + std::to_string(i))) == PatternBytes(1000 + static_cast<std::size_t>(i)));
}
