/*
 * Drives the download manager from the caller's side: requests are queued, a worker transfers them
 * from a loopback server, and completions and progress reports come back as callbacks while the
 * test steps engine frames. A file being in place and its callback running are thus two separate
 * moments, and the tests tell them apart by stepping frames or by waiting without a step. Requests
 * for one URL share a list in dicDownloadCallBack. Several tests set the transfer limit to 0 while
 * they queue, so that nothing starts before the whole set is in.
 */
#include "DownloadFixture.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <tuple>

using GamePreUpdate::BodyDigest;
using GamePreUpdate::DownloadException;
using GamePreUpdate::PreDownloadManager;
using TestSupport::ReadFile;
using TestSupport::StepUntil;
using namespace DownloadTest;

namespace {

using PreDownloadManagerTest = DownloadFixture;

TEST_F(PreDownloadManagerTest, FetchesIntoANewFolderAndAsksWithAnEmptyQuery)
{
    auto& manager = MakeManager();
    const std::string body = PatternBytes(30000);
    ServeBytes("/res/a.bin", body);
    // Neither "deep" nor "er" is created here, so the save works only if the transfer makes the
    // missing folders itself.
    const auto savePath = (dir / "deep/er/a.bin").string();

    manager.AddDownFile("res/a.bin", "", savePath, Record(), nullptr);
    ASSERT_TRUE(StepUntilCompletions(1));

    EXPECT_EQ(completions[0].fileName, savePath);
    EXPECT_EQ(completions[0].error, nullptr);
    EXPECT_TRUE(ReadFile(savePath) == body) << "the file holds the body";
    ASSERT_EQ(Hits().size(), 1u);
    // The "?" is sent even when the query is empty, so the server sees the path followed by a bare
    // "?".
    EXPECT_EQ(Hits()[0].target, "/res/a.bin?");
    EXPECT_TRUE(LeftoversIn(dir.path()).empty());
}

TEST_F(PreDownloadManagerTest, MergedRequestsShareOneTransferAndOnlyTheFirstGetsTheFailure)
{
    struct Case {
        const char* name;
        bool serverHasFile;
    };
    const Case cases[] = {{"file arrives", true}, {"file fails", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture's list lives through both cases; without the clear, the second wait for two
        // completions would be met by the first case's entries.
        completions.clear();
        auto& manager = MakeManager();
        const std::string path = std::string("merge/") + (c.serverHasFile ? "ok" : "missing") + ".bin";
        if (c.serverHasFile)
            ServeBytes("/" + path, "merged body");
        // The server's hits are not reset between cases, so the check below compares with this
        // count instead of with 1.
        const auto hitsBefore = Hits().size();
        const auto first = (dir / "first.bin").string();
        const auto second = (dir / "second.bin").string();

        manager.AddDownFile(path, "x=1", first, Record(), nullptr);
        manager.AddDownFile(path, "x=2", second, Record(), nullptr);
        // The queries differ, yet both requests sit in one list, because the key is the URL
        // without its query.
        ASSERT_EQ(manager.dicDownloadCallBack.at(server.Url("/" + path)).size(), 2u);
        ASSERT_TRUE(StepUntilCompletions(2));

        ASSERT_EQ(Hits().size(), hitsBefore + 1);
        // The one transfer carries the query of the request queued first; "x=2" is never sent.
        EXPECT_EQ(Hits().back().target, "/" + path + "?x=1");
        EXPECT_EQ(completions[0].fileName, first);
        EXPECT_EQ(completions[1].fileName, second);
        // In the failing case the first request gets the error and the second gets null, though
        // nothing was fetched. A null error on a merged request therefore says only that the
        // shared transfer has ended.
        EXPECT_EQ(completions[0].error != nullptr, !c.serverHasFile);
        EXPECT_EQ(completions[1].error, nullptr) << "a merged request never receives the failure";
        EXPECT_EQ(completions[0].frame, completions[1].frame);
        EXPECT_TRUE(manager.dicDownloadCallBack.empty());
        // Each case makes its own manager; the step after Destroy carries out the destruction
        // before the next one is made.
        manager.sceneObject().Destroy();
        engine.Step(0.016f);
    }
}

TEST_F(PreDownloadManagerTest, TheQueuesLastTransferToEndWakesTheFrames)
{
    GamePreUpdate::DownloadSettings settings;
    settings.completionTimePerFrame = std::chrono::seconds(60); // no frame leaves completions for the next
    auto& manager = MakeManager(settings);
    ServeBytes("/first.bin", "first");
    ServeBytes("/second.bin", "second");
    // The handler blocks on the gate, so this transfer is sure to be still running when the first
    // two files have completed.
    Serve("/last.bin", [this](const httplib::Request&, httplib::Response& response) {
        gate.Wait();
        response.set_content("last", "application/octet-stream");
    });
    const auto& wake = engine.frameWake();
    for (const char* name : {"first.bin", "second.bin", "last.bin"})
        manager.AddDownFile(name, "", (dir / name).string(), Record(), nullptr);

    ASSERT_TRUE(StepUntilCompletions(2));
    EXPECT_FALSE(wake->TakeWake()) << "a transfer still runs: the frames keep their pace";
    gate.Open();
    // No frame is stepped during this wait, so the wake has to come from the transfer's end. The
    // minute is only an upper bound for a slow machine.
    EXPECT_TRUE(wake->WaitUntil(std::chrono::steady_clock::now() + std::chrono::minutes(1)));
    ASSERT_TRUE(StepUntilCompletions(3));
    EXPECT_EQ(completions.back().fileName, (dir / "last.bin").string());
    EXPECT_EQ(completions.back().error, nullptr);
}

// Computes the expected digest apart from the manager: a CRC-32 started at 0 over all the bytes,
// with their count. The crc32_z form takes a size_t length, and its result fits in 32 bits, so the
// narrowing cast loses nothing.
BodyDigest DigestOf(const std::string& bytes)
{
    const auto crc = ::crc32_z(0, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size());
    return {static_cast<std::uint32_t>(crc), static_cast<std::int64_t>(bytes.size())};
}

// Queues three requests for the same URL in each case. The first starts the transfer and the
// others merge into it, so the digests show which save paths the transfer vouches for.
TEST_F(PreDownloadManagerTest, AVerifiedCompletionReceivesTheDigestOfWhatWasSaved)
{
    // This makes 65613 bytes, which is six reads of 10240 and a last one of 4173, so the digest
    // must also take in a partly filled read.
    const std::string body = PatternBytes(64 * 1024 + 77, 'd');
    ServeBytes("/digest.bin", body);
    // The answer announces 30000 bytes but ends after 12000, so the failure comes when part of the
    // body has already arrived.
    ServeCut("/cut.bin", PatternBytes(30000), 12000, nullptr);
    struct Case {
        const char* name;
        const char* path;
        bool mergedAtSamePath;
        bool fails;
    };
    const Case cases[] = {
        {"saved", "digest.bin", true, false},
        {"body cut short", "cut.bin", true, true},
        {"missing", "missing.bin", false, true},
    };
    auto& manager = MakeManager();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        struct Seen {
            std::string fileName;
            bool failed = false;
            BodyDigest digest;
        };
        std::vector<Seen> seen;
        // Naming the type selects the callback form that also receives a digest; the callbacks
        // from Record() take only the file name and the error.
        const GamePreUpdate::DownloadVerifiedFinish finish =
            [&](const std::string& fileName, const std::shared_ptr<DownloadException>& e, const BodyDigest& digest) {
                seen.push_back({fileName, e != nullptr, digest});
            };
        const auto savePath = (dir / (std::string(c.name) + ".bin")).string();
        const auto otherPath = (dir / (std::string(c.name) + ".other")).string();
        manager.AddDownFile(c.path, "", savePath, finish, nullptr);
        manager.AddDownFile(c.path, "", c.mergedAtSamePath ? savePath : otherPath, finish, nullptr);
        manager.AddDownFile(c.path, "", otherPath, finish, nullptr);
        // The lambda captures this round's local list by reference, so all three callbacks must
        // have run before the round ends.
        ASSERT_TRUE(StepUntil(engine, [&] { return seen.size() == 3; }));

        // After a failed transfer all three requests get the default digest. For a merged request,
        // whose error is null either way, the digest is what tells a saved file from a failed one.
        const BodyDigest saved = c.fails ? BodyDigest{} : DigestOf(body);
        EXPECT_EQ(seen[0].fileName, savePath);
        EXPECT_EQ(seen[0].failed, c.fails);
        EXPECT_EQ(seen[0].digest, saved);
        EXPECT_FALSE(seen[1].failed) << "a merged request never receives the failure";
        // In "saved" the second request names the path that was written and gets the real digest.
        // In "missing" it names another path, and nothing was saved at all.
        EXPECT_EQ(seen[1].digest, c.mergedAtSamePath ? saved : BodyDigest{});
        EXPECT_EQ(seen[2].digest, BodyDigest{}) << "nothing was saved at another path";
        if (!c.fails) {
            // Reading the file back ties the reported digest to the bytes on disk, not just to the
            // bytes sent.
            EXPECT_EQ(DigestOf(ReadFile(savePath)), saved);
        }
    }
}

TEST_F(PreDownloadManagerTest, ACompletionMayQueueItsOwnUrlAgain)
{
    auto& manager = MakeManager();
    ServeBytes("/again.bin", "again");
    const auto savePath = (dir / "again.bin").string();
    std::vector<std::uint64_t> frames;
    // The full std::function type is spelled out because the lambda passes itself on by name,
    // which it could not do with a deduced type. It is captured by reference, so it has to outlive
    // both completions.
    std::function<void(const std::string&, const std::shared_ptr<DownloadException>&)> finish =
        [&](const std::string&, const std::shared_ptr<DownloadException>& e) {
            EXPECT_EQ(e, nullptr);
            frames.push_back(engine.frameCount());
            // Only the first completion queues again; without this condition the file would be
            // fetched without end.
            if (frames.size() == 1)
                manager.AddDownFile("again.bin", "", savePath, finish, nullptr);
        };

    manager.AddDownFile("again.bin", "", savePath, finish, nullptr);
    ASSERT_TRUE(StepUntil(engine, [&] { return frames.size() == 2; }));

    // A later frame and a second hit show that the repeated request started a transfer of its own.
    // Had it merged into the list being dispatched, the server would have seen one hit.
    EXPECT_GT(frames[1], frames[0]);
    EXPECT_EQ(Hits().size(), 2u);
}

TEST_F(PreDownloadManagerTest, ProgressOfA25000ByteFileComesInThreeReadsBeforeItsCompletion)
{
    GamePreUpdate::DownloadSettings settings;
    // With merging on, reports that fall within one frame would be folded together and the single
    // reads could not be seen.
    settings.mergeProgressWithinFrame = false;
    auto& manager = MakeManager(settings);
    ServeBytes("/p.bin", PatternBytes(25000));
    using Report = std::tuple<std::int64_t, std::int64_t, std::int64_t, std::int32_t>;
    // Each entry holds the bytes received so far, the bytes received before this read, the total
    // and the percentage. The callback's parameter called lastReceived carries the running count,
    // and bytesReceived the earlier one.
    std::vector<Report> reports;
    std::size_t reportsAtCompletion = 0;

    manager.AddDownFile(
        "p.bin", "", (dir / "p.bin").string(),
        [&](const std::string&, const std::shared_ptr<DownloadException>& e) {
            EXPECT_EQ(e, nullptr);
            reportsAtCompletion = reports.size();
            // The empty entry exists only to be counted by StepUntilCompletions.
            completions.push_back({});
        },
        [&](std::int64_t lastReceived, std::int64_t bytesReceived, std::int64_t total, std::int32_t percentage) {
            reports.emplace_back(lastReceived, bytesReceived, total, percentage);
        });
    ASSERT_TRUE(StepUntilCompletions(1));

    // A read takes at most 10240 bytes, so 25000 arrives as 10240, 10240 and 4520. The percentage
    // is cut, not rounded: 20480 of 25000 is 81.92 and is reported as 81.
    const std::vector<Report> expected = {{10240, 0, 25000, 40}, {20480, 10240, 25000, 81}, {25000, 20480, 25000, 100}};
    EXPECT_EQ(reports, expected);
    // The count taken inside the completion shows that no report arrives after it.
    EXPECT_EQ(reportsAtCompletion, 3u);
}

TEST_F(PreDownloadManagerTest, ReportsOfOneFileWithinOneFrameArriveAsOne)
{
    // The default settings merge reports, so the three reads of the 25000-byte file and the five
    // of the 50000-byte file should each shrink to one.
    auto& manager = MakeManager();
    engine.Step(0.016f); // starts the worker; no frame runs while the files arrive
    ServeBytes("/m1.bin", PatternBytes(25000));
    ServeBytes("/m2.bin", PatternBytes(50000));
    using Report = std::tuple<std::string, std::int64_t, std::int64_t, std::int64_t, std::int32_t>;
    std::vector<Report> reports;
    for (const std::string name : {"m1.bin", "m2.bin"}) {
        manager.AddDownFile(name, "", (dir / name).string(), Record(),
            [&reports, name](std::int64_t soFar, std::int64_t before, std::int64_t total, std::int32_t percentage) {
                reports.emplace_back(name, soFar, before, total, percentage);
            });
    }
    // A file is in place only after all its reports were queued.
    ASSERT_TRUE(TestSupport::WaitUntil(
        [&] { return std::filesystem::exists(dir / "m1.bin") && std::filesystem::exists(dir / "m2.bin"); }));
    engine.Step(0.016f);

    // Which file reports first depends on the transfers; sorting by name makes the comparison
    // independent of that.
    std::sort(reports.begin(), reports.end());
    // A merged report spans the whole frame: the latest count, paired with the count before the
    // first read, here 0.
    const std::vector<Report> expected = {{"m1.bin", 25000, 0, 25000, 100}, {"m2.bin", 50000, 0, 50000, 100}};
    EXPECT_EQ(reports, expected);
    ASSERT_TRUE(StepUntilCompletions(2));
    // The completions bring no further report with them.
    EXPECT_EQ(reports.size(), 2u);
}

TEST_F(PreDownloadManagerTest, AFileOfOneReadGivesOneReport)
{
    auto& manager = MakeManager();
    // The body is exactly one full read, the length at which an extra, empty report at the end of
    // the body would show up.
    ServeBytes("/one.bin", PatternBytes(10240));
    std::vector<std::int64_t> lastReceived;
    manager.AddDownFile("one.bin", "", (dir / "one.bin").string(), Record(),
        [&](std::int64_t last, std::int64_t, std::int64_t, std::int32_t) { lastReceived.push_back(last); });
    ASSERT_TRUE(StepUntilCompletions(1));
    EXPECT_EQ(completions[0].error, nullptr);
    EXPECT_EQ(lastReceived, std::vector<std::int64_t>{10240});
}

TEST_F(PreDownloadManagerTest, WithNoTransferAllowedRequestsWaitAndACancelledOneFailsUnfetched)
{
    auto& manager = MakeManager();
    ServeBytes("/held.bin", "held");
    manager.SetMaxDownLoadNum(0);
    manager.AddDownFile("held.bin", "", (dir / "held.bin").string(), Record(), nullptr);
    // The frames give a wrongly started transfer time to show itself; the request must still be
    // counted as waiting afterwards.
    for (int frame = 0; frame < 5; ++frame)
        engine.Step(0.016f);
    EXPECT_EQ(manager.GetNeedDownNum(), 1);
    EXPECT_TRUE(completions.empty());

    // The flag is set on the queued request itself, reached through its URL's list. The limit is
    // still 0 here, so the transfer cannot begin before the cancel is seen.
    manager.dicDownloadCallBack.at(server.Url("/held.bin")).front()->cancel = true;
    manager.SetMaxDownLoadNum(10);
    ASSERT_TRUE(StepUntilCompletions(1));

    // A cancelled request still gets its completion, so a caller that counts completions is not
    // left waiting. The error allows a reload.
    ASSERT_NE(completions[0].error, nullptr);
    EXPECT_TRUE(completions[0].error->canReload);
    EXPECT_EQ(manager.GetNeedDownNum(), 0);
    EXPECT_TRUE(Hits().empty()) << "a cancelled request is not fetched";
    EXPECT_FALSE(std::filesystem::exists(dir / "held.bin"));
}

TEST_F(PreDownloadManagerTest, ARequestInTransferIsNotCountedAsWaiting)
{
    auto& manager = MakeManager();
    manager.SetMaxDownLoadNum(1); // the next request waits behind the one in transfer
    // The server sends 10240 of the announced 50000 bytes and then waits at the gate. That is
    // enough for one progress report, which proves that the transfer is under way.
    ServeCut("/slow.bin", PatternBytes(50000), 10240, &gate);
    ServeBytes("/next.bin", "next");
    bool started = false;
    manager.AddDownFile("slow.bin", "", (dir / "slow.bin").string(), Record(),
        [&](std::int64_t, std::int64_t, std::int64_t, std::int32_t) { started = true; });
    ASSERT_TRUE(StepUntil(engine, [&] { return started; }));
    // Once started, a request leaves the waiting count, even though its completion is still to
    // come.
    EXPECT_EQ(manager.GetNeedDownNum(), 0);

    manager.AddDownFile("next.bin", "", (dir / "next.bin").string(), Record(), nullptr);
    EXPECT_EQ(manager.GetNeedDownNum(), 1);
    // Opening the gate ends the body short, which fails the first file and frees the only slot for
    // the second.
    gate.Open();
    ASSERT_TRUE(StepUntilCompletions(2));
    EXPECT_NE(completions[0].error, nullptr) << "the cut file fails";
    EXPECT_EQ(completions[1].error, nullptr);
    EXPECT_EQ(ReadFile(dir / "next.bin"), "next");
}

// The gate is not opened in this test, so the destruction has to break off the transfer by itself
// instead of waiting for the server.
TEST_F(PreDownloadManagerTest, DestructionAbandonsATransferAndLeavesTheOldCopy)
{
    auto& manager = MakeManager();
    ServeCut("/stuck.bin", PatternBytes(50000), 10240, &gate);
    const auto savePath = dir / "stuck.bin";
    TestSupport::WriteFile(savePath, "old copy");
    bool started = false;
    manager.SetMaxDownLoadNum(1);
    manager.AddDownFile("stuck.bin", "", savePath.string(), Record(),
        [&](std::int64_t, std::int64_t, std::int64_t, std::int32_t) { started = true; });
    // With a limit of 1 this request stays queued behind the stuck one; the hit count at the end
    // shows that it was never sent.
    manager.AddDownFile("never.bin", "", (dir / "never.bin").string(), Record(), nullptr);
    ASSERT_TRUE(StepUntil(engine, [&] { return started; }));

    manager.sceneObject().Destroy();
    engine.Step(0.016f); // the destruction step returns once the worker has stopped

    // Neither the broken-off request nor the queued one gets a callback, not even with an error.
    EXPECT_TRUE(completions.empty());
    EXPECT_EQ(ReadFile(savePath), "old copy");
    EXPECT_TRUE(LeftoversIn(dir.path()).empty());
    EXPECT_EQ(Hits().size(), 1u) << "requests still queued are dropped";
}

TEST_F(PreDownloadManagerTest, ConsecutiveFilesReuseOneConnection)
{
    auto& manager = MakeManager();
    // Transfers running side by side could open a connection each; one at a time, the next file
    // can take over the previous one's.
    manager.SetMaxDownLoadNum(1);
    for (const std::string name : {"k0", "k1", "k2"}) {
        ServeBytes("/" + name, PatternBytes(5000));
        manager.AddDownFile(name, "", (dir / name).string(), Record(), nullptr);
    }
    ASSERT_TRUE(StepUntilCompletions(3));
    const auto hits = Hits();
    ASSERT_EQ(hits.size(), 3u);
    // The server sees the client's port, and the same port on consecutive requests means the same
    // TCP connection.
    EXPECT_EQ(hits[1].remotePort, hits[0].remotePort);
    EXPECT_EQ(hits[2].remotePort, hits[0].remotePort);
}

TEST_F(PreDownloadManagerTest, AFailingCallbackLeavesTheRestForTheNextFrame)
{
    auto& manager = MakeManager();
    engine.Step(0.016f); // starts the worker
    ServeBytes("/x.bin", "x");
    ServeBytes("/y.bin", "y");
    // Holding the queue until both requests are in lets the two transfers start together once the
    // limit is raised.
    manager.SetMaxDownLoadNum(0);
    manager.AddDownFile(
        "x.bin", "", (dir / "x.bin").string(),
        [](const std::string&, const std::shared_ptr<DownloadException>&) { throw std::runtime_error("boom"); },
        nullptr);
    manager.AddDownFile("y.bin", "", (dir / "y.bin").string(), Record(), nullptr);
    manager.SetMaxDownLoadNum(10);
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return Hits().size() == 2; }));
    // The frame that dispatches x fails (the engine logs it); y, published behind it, waits
    // for a later frame.
    TestSupport::LogCapture capture;
    // Both requests having reached the server does not mean that their completions are published,
    // so frames are stepped until the exception shows in the log, for at most 20 seconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    bool thrown = false;
    while (!thrown && std::chrono::steady_clock::now() < deadline) {
        engine.Step(0.016f);
        thrown = capture.Contains(EngineHost::LogLevel::Exception, "std::runtime_error: boom");
    }
    ASSERT_TRUE(thrown);
    ASSERT_TRUE(StepUntilCompletions(1));
    EXPECT_EQ(completions[0].error, nullptr);
    // The entry of x is gone as well: a callback that throws does not leave its request behind in
    // the lists.
    EXPECT_TRUE(manager.dicDownloadCallBack.empty());
}

TEST_F(PreDownloadManagerTest, ABurstOfCompletionsIsSpreadOverFramesByTheTimeLimit)
{
    GamePreUpdate::DownloadSettings settings;
    // Even a limit of 0 lets one completion through in each frame, so the queue keeps moving.
    settings.completionTimePerFrame = std::chrono::microseconds(0); // one completion a frame
    auto& manager = MakeManager(settings);
    manager.SetMaxDownLoadNum(0); // every file waits until all are queued
    engine.Step(0.016f); // the start step starts the worker
    std::vector<std::shared_ptr<GamePreUpdate::DownloadFileInfo>> requests;
    std::vector<std::string> savePaths;
    for (int index = 0; index < 4; ++index) {
        const std::string name = "burst/" + std::to_string(index) + ".bin";
        ServeBytes("/" + name, "body " + std::to_string(index));
        savePaths.push_back((dir / name).string());
        requests.push_back(std::make_shared<GamePreUpdate::DownloadFileInfo>(
            server.Url("/" + name), "", savePaths.back(), Record(), nullptr));
    }
    manager.AddDownFiles(std::move(requests));
    // The four requests are handed over as one batch, so the worker is woken once, not four times.
    EXPECT_EQ(manager.WakeUpsForQueuedRequests(), 1u);
    EXPECT_EQ(manager.GetNeedDownNum(), 4);
    manager.SetMaxDownLoadNum(10);
    // All four are saved before any frame runs, so the first frame takes all their completions.
    ASSERT_TRUE(TestSupport::WaitUntil([&] {
        return std::all_of(
            savePaths.begin(), savePaths.end(), [](const std::string& path) { return std::filesystem::exists(path); });
    }));
    ASSERT_TRUE(StepUntilCompletions(4));

    std::vector<std::string> order;
    for (const auto& completion : completions)
        order.push_back(completion.fileName);
    std::vector<std::string> sorted = order;
    std::sort(sorted.begin(), sorted.end());
    // The transfers may finish in any order, so only the set of names is fixed. The expected list
    // is already sorted, as the names differ in one digit from 0 to 3.
    EXPECT_EQ(sorted, savePaths);
    for (std::size_t index = 1; index < completions.size(); ++index)
        EXPECT_GT(completions[index].frame, completions[index - 1].frame) << "one completion per frame";
}

TEST_F(PreDownloadManagerTest, DispatchedRequestsAndTheirCallbacksAreFreedByTheWorkerNotInAFrame)
{
    // What a completion's callback holds goes when its request is freed; it records where.
    struct Held {
        std::mutex lock;
        std::optional<std::thread::id> freedOn; // guarded by lock
    };
    // Its destructor notes the thread it runs on. The result goes into a separately shared Held,
    // which can still be read when the probe is gone.
    struct Probe {
        explicit Probe(std::shared_ptr<Held> into)
            : held(std::move(into))
        {
        }
        std::shared_ptr<Held> held;
        ~Probe()
        {
            std::lock_guard lock(held->lock);
            held->freedOn = std::this_thread::get_id();
        }
    };
    auto& manager = MakeManager();
    engine.Step(0.016f); // the start step starts the worker
    ServeBytes("/freed.bin", "freed");
    const auto held = std::make_shared<Held>();
    // The probe sits in the callback's capture, so it is destroyed together with the last copy of
    // that callback.
    auto request = std::make_shared<GamePreUpdate::DownloadFileInfo>(
        server.Url("/freed.bin"), "", (dir / "freed.bin").string(),
        [probe = std::make_shared<Probe>(held), record = Record()](
            const std::string& fileName, const std::shared_ptr<DownloadException>& e) { record(fileName, e); },
        nullptr);
    // A weak pointer can watch the count without adding to it. A strong one kept here would stop
    // the count from reaching 1 and could make this thread the one that frees the request.
    const std::weak_ptr<GamePreUpdate::DownloadFileInfo> watched = request;
    manager.AddDownFiles({std::move(request)});
    // As in a launch whose frames fall behind the transfers: the worker is done with the request
    // (only its waiting list holds it) before a frame dispatches its completion.
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return watched.use_count() == 1; }));
    ASSERT_TRUE(StepUntilCompletions(1));
    EXPECT_EQ(completions[0].error, nullptr);
    // Frames go on (a frame that finds the worker's lock taken hands the requests over later).
    ASSERT_TRUE(StepUntil(engine, [&] {
        // The probe's destructor may be writing on the worker's thread while this condition is
        // polled, so both sides take the lock.
        std::lock_guard lock(held->lock);
        return held->freedOn.has_value();
    }));
    std::lock_guard lock(held->lock);
    // Frames run inside engine.Step on this thread, so a different id means that no frame did the
    // freeing.
    EXPECT_NE(*held->freedOn, std::this_thread::get_id()) << "freed in a frame, on the main thread";
}

TEST_F(PreDownloadManagerTest, PreparedRequestsAreMergedByUrlAndHandedOverWithOneWakeUp)
{
    struct Case {
        const char* name;
        bool oneAlreadyWaiting; // "a.bin" was queued on its own before the prepared requests
    };
    const Case cases[] = {{"nothing waiting before", false}, {"one of the URLs waiting already", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto& manager = MakeManager();
        manager.SetMaxDownLoadNum(0); // queued, never started
        const auto url = [&](const char* name) { return server.Url(std::string("/prepared/") + name); };
        const auto request = [&](const char* name, const char* savedAs) {
            return std::make_shared<GamePreUpdate::DownloadFileInfo>(
                url(name), "", (dir / savedAs).string(), Record(), nullptr);
        };
        // This goes through the overload for a plain list of requests; the batch below uses the
        // one for prepared requests.
        if (c.oneAlreadyWaiting)
            manager.AddDownFiles(std::vector{request("a.bin", "a0")});
        const std::uint64_t wakeUpsBefore = manager.WakeUpsForQueuedRequests();

        // Prepare is static and groups the requests without a manager. Three requests for two URLs
        // give two queue entries, with "b1" and "b2" waiting on the same one.
        auto prepared = GamePreUpdate::PreDownloadManager::Prepare(
            {request("a.bin", "a1"), request("b.bin", "b1"), request("b.bin", "b2")});
        ASSERT_EQ(prepared.queue.size(), 2u) << "one transfer per URL";
        manager.AddDownFiles(std::move(prepared));

        EXPECT_EQ(manager.WakeUpsForQueuedRequests() - wakeUpsBefore, 1u);
        // The count is of transfers, not of requests. When "a.bin" is already waiting, the
        // prepared one joins it instead of being queued again, so both cases give 2.
        EXPECT_EQ(manager.GetNeedDownNum(), 2);
        const auto savedAs = [&](const char* name) {
            std::vector<std::string> names;
            for (const auto& waiting : manager.dicDownloadCallBack.at(url(name)))
                names.push_back(std::filesystem::path(waiting->savePath).filename().string());
            return names;
        };
        // Merging keeps the order of arrival, with the request that was already waiting in front.
        // The order matters because the first in a list is the one that receives a failure.
        EXPECT_EQ(savedAs("a.bin"),
            c.oneAlreadyWaiting ? (std::vector<std::string>{"a0", "a1"}) : (std::vector<std::string>{"a1"}));
        EXPECT_EQ(savedAs("b.bin"), (std::vector<std::string>{"b1", "b2"}));
        manager.sceneObject().Destroy();
        engine.Step(0.016f);
    }
}

} // namespace
