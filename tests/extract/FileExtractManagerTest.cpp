/*
 * Drives FileExtractManager from the caller's side: jobs are started with callbacks, ProcessMsg is
 * pumped on the test's thread to deliver what they posted, and the recorded events and unpacked
 * files are compared. The tests cover where an archive is looked up, chained and simultaneous
 * jobs, exceptions from callbacks, and stopping. Since callbacks refer to local recorders, each
 * test pumps its jobs to the end or stops them before those go out of scope.
 */
#include "extract/FileExtractManager.h"

#include "ExtractRecorder.h"
#include "engine/Device.h"
#include "engine/Engine.h"
#include "extract/ThreadUnCompress.h"
#include "storage/Utility.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace Tessera::GameAssets {
namespace {

namespace fs = std::filesystem;
using ExtractTest::ExtractRecorder;
using ExtractTest::SampleText;
using TestSupport::ReadFile;
using TestSupport::WriteZip;

class FileExtractManagerTest : public ExtractTest::ExtractFixture {
protected:
    void SetUp() override
    {
        // The profile is set first and Initialise called after it, so that the paths the tests
        // read from Utility belong to this test's temporary folder.
        EngineHost::Device::Use(EngineHost::DeviceProfile::Desktop(EngineHost::Platform::WindowsPlayer, temp.path()));
        GameAsset::Utility::Initialise();
    }
    std::string Out() const { return (temp / "out").string(); }
};

TEST_F(FileExtractManagerTest, MissingArchiveCallsFinishThenFailureBeforeReturning)
{
    ExtractRecorder recorder;
    const std::string name = (temp / "nowhere" / "android0").string();
    manager.DescompressFile(name, Out(), std::nullopt, recorder.Finish(), recorder.Overall(), recorder.Failure());
    // No pump has run yet, so both events must have come from within DescompressFile itself, with
    // finish ahead of the failure.
    EXPECT_EQ(
        recorder.events, (std::vector<std::string>{"finish", "fail " + name + " | std::runtime_error: 文件不存在"}));
    // Absent callbacks are simply not called.
    manager.DescompressFile(name, Out(), std::nullopt, {}, {}, {});
    // A pump afterwards adds nothing: the failure was not queued a second time, and the call
    // without callbacks posted nothing to this recorder.
    manager.ProcessMsg();
    EXPECT_EQ(recorder.events.size(), 2u);
}

TEST_F(FileExtractManagerTest, ArchiveIsLookedUpInTheCacheThenThePackagedFolderThenAsAFullPath)
{
    const std::string cache = GameAsset::Utility::CACHE_PATH;
    const std::string packaged = GameAsset::Utility::CommonResInPath();
    // The roots are joined to "pkg.zip" by plain concatenation, so this one needs its trailing
    // slash.
    const std::string full = (temp / "elsewhere").string() + "/";
    struct Case {
        const char* what;
        std::vector<std::string> placedIn; // roots holding "pkg.zip", each with its own content
        std::string requested; // filePath passed to DescompressFile
        std::string expectedFrom; // root whose archive is unpacked
    };
    const Case kCases[] = {
        {"cache only", {cache}, "pkg", cache},
        {"packaged folder only", {packaged}, "pkg", packaged},
        {"cache wins over the packaged folder", {packaged, cache}, "pkg", cache},
        {"complete path", {full}, full + "pkg", full},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        // Clears every root, not just those of this case, since an archive left by the case before
        // could win the lookup. Removing a file that is absent is no error.
        for (const std::string& root : {cache, packaged, full})
            fs::remove(root + "pkg.zip");
        for (const std::string& root : c.placedIn) {
            fs::create_directories(root);
            // The archive's only file holds the root it was placed in, so the unpacked text tells
            // which archive was chosen.
            WriteZip(root + "pkg.zip", {{"from.txt", root}});
        }
        ExtractRecorder recorder;
        manager.DescompressFile(
            c.requested, Out(), std::nullopt, recorder.Finish(), recorder.Overall(), recorder.Failure());
        recorder.PumpUntilFinished();
        // The streamed part is evaluated only when the check fails, so front() is never called on
        // an empty list.
        EXPECT_TRUE(recorder.failures.empty()) << recorder.failures.front();
        EXPECT_EQ(ReadFile(temp / "out" / "from.txt"), c.expectedFrom);
    }
}

TEST_F(FileExtractManagerTest, PackagedResourceArchiveIsTakenOutOfThePackageThenUnpackedIntoTheCacheRoot)
{
    // Replaces the desktop profile from SetUp. Initialise has to run again before CacheRootPath is
    // read below.
    EngineHost::Device::Use(EngineHost::DeviceProfile::Android(temp.path()));
    GameAsset::Utility::Initialise();
    const std::string table = SampleText(30000, 5);
    const std::vector<std::uint8_t> inner =
        TestSupport::ZipBytes({{"common/", ""}, {"common/gcode.xml", "<config/>"}, {"common/tables/a.txt", table}});
    // The package is itself a zip at the profile's data path, with the resource archive nested in
    // it as one entry.
    WriteZip(EngineHost::Device::Profile().dataPath,
        {{"assets/flash/1.png", "picture"}, {"assets/android0.zip", std::string(inner.begin(), inner.end())}});
    const std::string root = GameAsset::Utility::CacheRootPath;

    ExtractRecorder copy;
    ExtractRecorder unpack;
    // The second job is started from the first one's finish callback, by which time android0.zip
    // is in place under the root. The name passed on leaves out ".zip".
    manager.ExtractFileFromAPK(
        EngineHost::Device::Profile().dataPath, "assets/android0.zip", root, "android0.zip", std::nullopt,
        [&] {
            // Finish() builds the recording callback and the second pair of parentheses calls it
            // at once, so `copy` still notes its end.
            copy.Finish()();
            manager.DescompressFile(
                root + "android0", root, std::nullopt, unpack.Finish(), unpack.Overall(), unpack.Failure());
        },
        copy.Single());
    copy.PumpUntilFinished();
    unpack.PumpUntilFinished();

    EXPECT_EQ(copy.single.back(), 100.0f);
    EXPECT_TRUE(unpack.failures.empty());
    EXPECT_EQ(unpack.overall.back(), 100.0f);
    EXPECT_EQ(ReadFile(fs::path(root) / "common" / "gcode.xml"), "<config/>");
    EXPECT_EQ(ReadFile(fs::path(root) / "common" / "tables" / "a.txt"), table);
    // Only the named entry was taken from the package; its picture must not show up in the cache.
    EXPECT_FALSE(fs::exists(fs::path(root) / "flash"));
}

TEST_F(FileExtractManagerTest, JobsRunningAtOnceReportToTheirOwnCallbacks)
{
    constexpr int kJobs = 3;
    ExtractRecorder recorders[kJobs];
    for (int i = 0; i < kJobs; ++i) {
        const std::string name = "job" + std::to_string(i);
        // Each job's entries sit in a folder named after the job, so all three can share one
        // output folder without touching the same file.
        WriteZip(temp / (name + ".zip"), {{name + "/a.txt", SampleText(30000, i)}, {name + "/b.txt", name}});
        manager.DescompressFile((temp / name).string(), Out(), std::nullopt, recorders[i].Finish(),
            recorders[i].Overall(), recorders[i].Failure());
    }
    // Waits for all recorders in one loop, because any pump may deliver messages of any job.
    ASSERT_TRUE(TestSupport::WaitUntil([&] {
        manager.ProcessMsg();
        return std::all_of(std::begin(recorders), std::end(recorders), [](const auto& r) { return r.finished; });
    }));
    for (int i = 0; i < kJobs; ++i) {
        const std::string name = "job" + std::to_string(i);
        SCOPED_TRACE(name);
        const ExtractRecorder& recorder = recorders[i];
        EXPECT_TRUE(recorder.failures.empty());
        EXPECT_EQ(recorder.events.front(), "progress 0.000000");
        EXPECT_EQ(recorder.events.back(), "finish");
        // Together with the check on the last event, this shows that finish came once and after
        // everything else.
        EXPECT_EQ(std::count(recorder.events.begin(), recorder.events.end(), "finish"), 1);
        EXPECT_EQ(ReadFile(temp / "out" / name / "b.txt"), name);
    }
}

TEST_F(FileExtractManagerTest, FailingCallbackPropagatesAndLeavesTheRestForTheNextPump)
{
    WriteZip(temp / "pkg.zip", {{"a.txt", "a"}});
    ExtractRecorder recorder;
    bool thrown = false;
    auto overall = recorder.Overall();
    manager.DescompressFile((temp / "pkg").string(), Out(), std::nullopt, recorder.Finish(),
        [&](float rate) {
            // Records the rate before throwing, so the failed delivery is visible in the list
            // below.
            overall(rate);
            if (!thrown) {
                thrown = true;
                throw std::runtime_error("callback failed");
            }
        },
        recorder.Failure());
    // If ProcessMsg swallowed the exception, `thrown` would still end the loop and the missing
    // exception would fail the check instead of hanging it.
    EXPECT_THROW(
        {
            while (!thrown)
                manager.ProcessMsg();
        },
        std::runtime_error);
    // Only the first report was delivered: the exception left ProcessMsg before the next message
    // was handed out.
    EXPECT_EQ(recorder.overall, std::vector<float>{0.0f});
    // The remaining messages are still queued and arrive now, through to finish.
    recorder.PumpUntilFinished();
    EXPECT_EQ(recorder.overall.back(), 100.0f);
    EXPECT_EQ(recorder.events.back(), "finish");
}

TEST_F(FileExtractManagerTest, StopAllJobsJoinsRunningJobsAndDropsTheirMessages)
{
    std::vector<TestSupport::ZipEntry> entries;
    for (int i = 0; i < 200; ++i)
        entries.push_back({"f" + std::to_string(i) + ".txt", SampleText(20000, i)});
    WriteZip(temp / "big.zip", entries);
    // Stopped by the call itself, or by the engine's shutdown (its worker stop handlers).
    for (const bool byShutdown : {false, true}) {
        SCOPED_TRACE(byShutdown ? "engine shutdown" : "StopAllJobs");
        ExtractRecorder recorder;
        {
            // Destroyed at the end of this block, which is the shutdown being tested. The recorder
            // is declared outside and outlives it.
            EngineHost::Engine engine;
            manager.DescompressFile((temp / "big").string(), Out(), std::nullopt, recorder.Finish(), recorder.Overall(),
                recorder.Failure());
            if (!byShutdown)
                manager.StopAllJobs();
        }
        // This is the first pump since the job began, so whatever the job had posted before the
        // stop would appear here.
        manager.ProcessMsg();
        EXPECT_TRUE(recorder.events.empty());
    }
}

TEST_F(FileExtractManagerTest, StopAllJobsEndsARunningJobEarlyAndLeavesNoTemporaryFile)
{
    std::vector<TestSupport::ZipEntry> entries;
    // Six entries of 2097152 bytes each, so plenty of work remains once the first progress is
    // seen.
    for (int i = 0; i < 6; ++i)
        entries.push_back({"big" + std::to_string(i) + ".txt", SampleText(2 << 20, i)});
    WriteZip(temp / "big.zip", entries);
    ExtractRecorder recorder;
    // One entry after the other, so that entries are still to be written when the stop comes.
    manager.SetExtractThreads(1);
    manager.DescompressFile(
        (temp / "big").string(), Out(), std::nullopt, recorder.Finish(), recorder.Overall(), recorder.Failure());
    // Running: it has begun its first entry.
    ASSERT_TRUE(TestSupport::WaitUntil([&] {
        manager.ProcessMsg();
        // The opening report is 0, so a rate above it shows that entry data has been processed.
        return !recorder.overall.empty() && recorder.overall.back() > 0.0f;
    }));
    manager.StopAllJobs();

    EXPECT_FALSE(recorder.finished);
    const std::set<std::string> left = TestSupport::FileNamesIn(Out());
    EXPECT_LT(left.size(), entries.size()) << "the job ran to its end";
    for (const std::string& name : left) {
        EXPECT_TRUE(name.starts_with("big")) << name << " is left behind";
        // An entry finished before the stop may stay, but then at its full 2097152 bytes.
        EXPECT_EQ(ReadFile(temp / "out" / name).size(), std::size_t{2 << 20}) << name;
    }
}

// Completions are posted once a file is whole and in place: its callback may read it at once.
TEST_F(FileExtractManagerTest, AJobReportsEachEntryCompleteAfterItsFileIsInPlace)
{
    std::vector<TestSupport::ZipEntry> entries;
    // The length also varies with the index, so a file mixed up with its neighbour would not
    // compare equal.
    for (int i = 0; i < 40; ++i)
        entries.push_back({"dir/f" + std::to_string(i) + ".txt", SampleText(30000 + i, i)});
    WriteZip(temp / "pkg.zip", entries);
    auto job = std::make_shared<ThreadUnCompress>();
    job->manager = &manager;
    // The name is relative and has no extension; the archive is found below rootPath, which
    // therefore ends in a slash.
    job->filePath = "pkg";
    job->rootPath = temp.str() + "/";
    job->outPath = Out();
    std::vector<std::string> completed;
    bool finished = false;
    job->onComplete = [&](const std::string& name) {
        completed.push_back(name);
        // The first 'f' in "dir/f12.txt" is the one before the number, and stoi stops at the dot,
        // giving 12.
        const auto index = static_cast<std::size_t>(std::stoi(name.substr(name.find('f') + 1)));
        EXPECT_EQ(ReadFile(temp / "out" / name), entries.at(index).content) << name;
    };
    job->onFinish = [&] { finished = true; };
    // The lambda holds its own reference to the job, and jthread passes in its stop token. Should
    // the wait below fail, the destructor requests a stop and joins.
    std::jthread worker([job](std::stop_token stop) { job->unCompress(stop); });
    ASSERT_TRUE(TestSupport::WaitUntil([&] {
        manager.ProcessMsg();
        return finished;
    }));
    // Finish is delivered while the worker may still be returning from unCompress, so it is joined
    // before the results are judged.
    worker.join();
    ASSERT_EQ(completed.size(), entries.size());
    // Completions must follow the order of the entries in the archive.
    for (std::size_t i = 0; i < entries.size(); ++i)
        EXPECT_EQ(completed[i], entries[i].name);
}

TEST_F(FileExtractManagerTest, StopAllJobsIsRefusedInsideACallback)
{
    WriteZip(temp / "pkg.zip", {{"a.txt", "a"}});
    bool refused = false;
    // Finish is delivered from within ProcessMsg, so this call comes while the manager is handing
    // out messages. Only the logic_error sets `refused`; a call that went through would leave the
    // wait unfulfilled.
    manager.DescompressFile((temp / "pkg").string(), Out(), std::nullopt, [&] {
        try {
            manager.StopAllJobs();
        } catch (const std::logic_error&) {
            refused = true;
        }
    });
    ASSERT_TRUE(TestSupport::WaitUntil([&] {
        manager.ProcessMsg();
        return refused;
    }));
}

} // namespace
} // namespace Tessera::GameAssets
