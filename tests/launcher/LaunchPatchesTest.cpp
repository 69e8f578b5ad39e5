// Updates by patch: a changed file whose cached copy is a patch's base is fetched as the patch and
// applied; any fault of the patch falls back to the whole file without counting a failure.
#include "LaunchFixture.h"
#include "SmallDisk.h"

#include "delta/PatchIndex.h"
#include "delta/PatchMaker.h"
#include "launcher/QuestionTips.h"
#include "storage/Utility.h"
#include "support/LoopbackServer.h"
#include "support/RandomText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>

using namespace LauncherTests;
using EngineHost::LogLevel;
using Tessera::Delta::PatchEntry;
using Tessera::Delta::PatchIndex;
using TestSupport::RandomBytes;

namespace {

constexpr const char* kLevel = "data/level.bin";

std::string Patch(const std::string& base, const std::string& target)
{
    const auto patch = Tessera::Delta::MakePatch({reinterpret_cast<const std::uint8_t*>(base.data()), base.size()},
        {reinterpret_cast<const std::uint8_t*>(target.data()), target.size()});
    return {patch.begin(), patch.end()};
}

class LaunchPatchesTest : public LaunchFixture {
protected:
    LaunchPatchesTest()
        : base(RandomBytes(300000, 1))
        , target(base)
    {
        // A region redrawn: the patch holds about a third of the file.
        const std::string redrawn = RandomBytes(100000, 2);
        target.replace(100000, redrawn.size(), redrawn);
        patch = Patch(base, target);
    }

    // A prepared device whose cache holds the level at `cached` (the list says `base`), and a
    // release whose level is `target`, with an index naming `patchServed` as indexed by `entry`.
    void SetUpUpdate(const std::string& cached)
    {
        PreparedAndroid();
        auto local = PreparedFiles();
        local[kLevel] = base;
        const std::filesystem::path common = deviceRoot() / "files" / "Bundles" / "common";
        TestSupport::WriteFile(common / kLevel, cached);
        TestSupport::WriteFile(common / "FileVersionAndroid.json", VersionListOf(local));
        release = local;
        release[kLevel] = target;
        PublishRelease(release);
        SetUpdateAnswer(AnswerWithCdn(CdnBase()));
    }
    PatchEntry EntryFor(const std::string& patchBytes) const
    {
        return {.baseCrc32 = Crc(base),
            .baseSize = base.size(),
            .patch = Tessera::Delta::PatchPath(kLevel, Crc(base), Crc(target)),
            .patchSize = patchBytes.size(),
            .patchCrc32 = Crc(patchBytes),
            .targetCrc32 = Crc(target)};
    }
    void ServeIndex(const PatchIndex& index)
    {
        const std::string text = Tessera::Delta::PatchIndexText(index);
        ServeInstead("PatchesAndroid.json", text);
    }
    // Serves `patchBytes` at the level's patch path, indexed as `indexed`.
    void ServePatch(const std::string& patchBytes, const std::string& indexed)
    {
        ServeIndex({{kLevel, {EntryFor(indexed)}}});
        ServeInstead(EntryFor(indexed).patch, patchBytes);
    }
    int Requests(const std::string& name)
    {
        const auto requests = CdnRequests();
        return static_cast<int>(std::count(requests.begin(), requests.end(), name));
    }
    // The update completed with the level as the release has it, nothing counted as failed and
    // nothing left of the patch work.
    void ExpectUpdated()
    {
        EXPECT_EQ(CachedFile("common/" + std::string(kLevel)), target);
        EXPECT_EQ(CachedFile("common/FileVersionAndroid.json"), VersionListOf(release));
        EXPECT_EQ(CountLines(LogLevel::Info, "下载失败重新加入"), 0);
        const std::filesystem::path work = deviceRoot() / "files" / "Bundles" / ".patch-work";
        if (std::filesystem::exists(work)) {
            for (const auto& entry : std::filesystem::recursive_directory_iterator(work))
                EXPECT_FALSE(entry.is_regular_file()) << "left behind: " << entry.path();
        }
    }

    std::string base;
    std::string target;
    std::string patch;
    std::map<std::string, std::string> release;
};

TEST_F(LaunchPatchesTest, APatchAppliedGivesTheWholeFileAndFetchesOnlyThePatch)
{
    SetUpUpdate(base);
    // An entry for a name the server list lacks is no reason to fetch anything.
    PatchIndex index{{kLevel, {EntryFor(patch)}}};
    index["data/gone.bin"] = {{.baseCrc32 = 1,
        .baseSize = 1,
        .patch = "patches/data/gone.bin/1-2.zst",
        .patchSize = 1,
        .patchCrc32 = 0,
        .targetCrc32 = 2}};
    ServeIndex(index);
    ServeInstead(EntryFor(patch).patch, patch);
    Launch();
    ASSERT_TRUE(StepUntilMessage(GamePreUpdate::PreUpdateType::LoadAssembly));
    EXPECT_EQ(driver().filesPatched, 1);
    EXPECT_EQ(driver().receivedBytesOfUpdate, static_cast<std::int64_t>(patch.size()));
    EXPECT_EQ(driver().bytesOfUpdateAsWholeFiles, static_cast<std::int64_t>(target.size()));
    ASSERT_TRUE(StepUntilGameStarted());
    ExpectUpdated();
    EXPECT_EQ(Requests(kLevel), 0) << "the whole file was fetched";
    EXPECT_EQ(Requests(EntryFor(patch).patch), 1);
    EXPECT_EQ(Requests("patches/data/gone.bin/1-2.zst"), 0);
    EXPECT_EQ(CountLines(LogLevel::Info,
                  "1 of them by patch: " + std::to_string(patch.size()) + " bytes to fetch in place of " +
                      std::to_string(target.size())),
        1);
    EXPECT_EQ(CountLines(LogLevel::Warning, "patch"), 0);
}

TEST_F(LaunchPatchesTest, AnyFaultOfThePatchFallsBackToTheWholeFileWithoutAFailure)
{
    std::string changedBase = base;
    changedBase[5000] ^= 0x55; // the same size: only the file itself tells
    std::string corrupt = patch;
    corrupt[corrupt.size() / 2] ^= 0x55;
    std::string elsewhere = target;
    elsewhere[200] ^= 0x55; // the same size, another content
    const std::string wrongResult = Patch(base, elsewhere);
    struct Case {
        std::string name;
        std::string cached;
        std::string served; // the patch's bytes on the server ("": none)
        std::string indexed; // what the index says of them
        std::string why; // in the fallback's line
    };
    for (const Case& c : {
             Case{"the cached copy changed on disk", changedBase, patch, patch, "wrong base"},
             Case{"a patch that does not decode", base, corrupt, corrupt, "corrupt patch"},
             Case{"a patch that is not the indexed one", base, corrupt, patch, "its transfer failed"},
             Case{"a patch whose result's CRC differs", base, wrongResult, wrongResult, "wrong result"},
             Case{"a patch the server does not have", base, "", patch, "its transfer failed"},
         }) {
        SCOPED_TRACE(c.name);
        SetUpUpdate(c.cached);
        if (c.served.empty())
            ServeIndex({{kLevel, {EntryFor(c.indexed)}}});
        else
            ServePatch(c.served, c.indexed);
        log.Clear();
        Launch();
        ASSERT_TRUE(StepUntilMessage(GamePreUpdate::PreUpdateType::LoadAssembly));
        // The whole file comes on top of the patch, so the progress never passes its total.
        EXPECT_EQ(driver().bytesToFetchOfUpdate, static_cast<std::int64_t>(c.indexed.size() + target.size()));
        EXPECT_LE(driver().receivedBytesOfUpdate, driver().bytesToFetchOfUpdate);
        ASSERT_TRUE(StepUntilGameStarted());
        ExpectUpdated();
        EXPECT_EQ(Requests(kLevel), 1);
        EXPECT_EQ(CountLines(LogLevel::Warning, "the patch of data/level.bin is not used (" + c.why), 1);
        EXPECT_EQ(Count("DownloadError"), 0);
        EndLaunch();
        ResetDevice();
    }
}

TEST_F(LaunchPatchesTest, WithoutAnIndexTheFilesComeWholeAfterOneWarning)
{
    for (const std::string index : {"", "{\"format\": 1, \"files\": {\"data/level.bin\": [{\"patch\": \"../x\"}]}}"}) {
        SCOPED_TRACE(index.empty() ? "not served" : "does not read");
        SetUpUpdate(base);
        if (!index.empty())
            ServeInstead("PatchesAndroid.json", index);
        log.Clear();
        Launch();
        ASSERT_TRUE(StepUntilGameStarted());
        ExpectUpdated();
        EXPECT_EQ(Requests(kLevel), 1);
        EXPECT_EQ(Requests("PatchesAndroid.json"), 1);
        EXPECT_EQ(CountLines(LogLevel::Warning, "patch"), 1);
        EXPECT_EQ(CountLines(LogLevel::Warning, "; the changed files are fetched whole"), 1);
        EndLaunch();
        ResetDevice();
    }
}

TEST_F(LaunchPatchesTest, APatchCutPartWayIsResumedFromWhereItStopped)
{
    SetUpUpdate(base);
    ServePatch(patch, patch);
    const std::string patchPath = EntryFor(patch).patch;
    const std::size_t cutAt = patch.size() / 2;
    std::vector<std::string> ranges;
    AnswerCdnWith([&](const std::string& name, const std::string& published, const httplib::Request& request,
                      httplib::Response& response) {
        if (name != patchPath)
            return false;
        const std::string range = request.get_header_value("Range");
        const bool first = ranges.empty();
        ranges.push_back(range);
        const_cast<httplib::Request&>(request).ranges.clear();
        response.set_header("ETag", "\"patch\"");
        std::size_t from = 0;
        if (range.starts_with("bytes=") && range.ends_with("-")) {
            from = std::stoul(range.substr(6));
            response.status = 206;
            response.set_header("Content-Range",
                "bytes " + std::to_string(from) + "-" + std::to_string(published.size() - 1) + "/" +
                    std::to_string(published.size()));
        }
        auto rest = std::make_shared<const std::string>(published.substr(from));
        response.set_content_provider(rest->size(), "application/octet-stream",
            [rest, first, cutAt](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                if (first && offset >= cutAt)
                    return false; // the connection drops
                const std::size_t end = first ? std::min(offset + length, cutAt) : offset + length;
                sink.write(rest->data() + offset, end - offset);
                return true;
            });
        return true;
    });
    Launch();
    ASSERT_TRUE(StepUntilGameStarted());
    EXPECT_EQ(CachedFile("common/" + std::string(kLevel)), target);
    EXPECT_EQ(Requests(kLevel), 0);
    ASSERT_EQ(ranges.size(), 2u);
    EXPECT_EQ(ranges[0], "");
    EXPECT_EQ(ranges[1], "bytes=" + std::to_string(cutAt) + "-");
    // The cut counts as any transfer's failure does; the patch is not given up for it.
    EXPECT_EQ(CountLines(LogLevel::Info, "下载失败重新加入 data/level.bin"), 1);
    EXPECT_EQ(CountLines(LogLevel::Warning, "is not used"), 0);
}

// On mobile data the player is asked about the bytes fetched (the patch); the space check counts
// the patch and the result written beside the cached copy before it replaces it.
TEST_F(LaunchPatchesTest, TheSizePromptCountsThePatchAndTheSpaceCheckItsResultToo)
{
    SetUpUpdate(base);
    ServePatch(patch, patch);
    EngineHost::DeviceProfile profile = EngineHost::Device::Profile();
    profile.reachability = EngineHost::NetworkReachability::ReachableViaCarrierDataNetwork;
    EngineHost::Device::Use(profile);
    std::atomic<std::uint64_t> freeBytes{0};
    double margin = 0;
    adjustSettingsForLaunch = [&](GamePreUpdate::LaunchSettings& settings) {
        margin = settings.beforeDownloads.spaceMargin;
        settings.beforeDownloads.mobileDataPromptBytes = static_cast<std::int64_t>(patch.size()) - 1;
        settings.beforeDownloads.freeSpace = [&](const std::filesystem::path&) { return freeBytes.load(); };
    };
    Launch();
    const auto alertUp = [&](GamePreUpdate::UpdateAlertType type) {
        return StepUntil([&] { return AlertShown() && driver().m_alertType == type; });
    };
    ASSERT_TRUE(alertUp(GamePreUpdate::UpdateAlertType::NotEnoughSpace));
    const auto needed =
        static_cast<std::uint64_t>(std::ceil(static_cast<double>(patch.size() + target.size()) * (1.0 + margin)));
    EXPECT_EQ(CountLines(LogLevel::Warning, ": " + std::to_string(needed) + " bytes needed, 0 free"), 1);
    freeBytes = needed;
    driver().m_btnConfirm->Click();
    ASSERT_TRUE(alertUp(GamePreUpdate::UpdateAlertType::ConfirmDownloadSize));
    EXPECT_NE(AlertText().find(GamePreUpdate::Megabytes(patch.size())), std::string::npos) << AlertText();
    driver().m_btnConfirm->Click();
    ASSERT_TRUE(StepUntilGameStarted());
    ExpectUpdated();
    EXPECT_EQ(Requests(kLevel), 0);
}

// The first content host fails the server list and the patch index while a second serves the
// release: the index is the second host's too, so the file still comes by patch.
TEST_F(LaunchPatchesTest, TheIndexComesFromTheHostThatServedTheList)
{
    TestSupport::LoopbackServer second;
    ServeContentOn(second.server());
    second.Start();
    SetUpUpdate(base);
    ServePatch(patch, patch);
    SetUpdateAnswer(AnswerWithCdn(CdnBase(), R"(,"cdnlist":[")" + second.Url("/cdn") + R"("])"));
    const std::string firstHost = "127.0.0.1:" + std::to_string(server.port());
    AnswerCdnWith(
        [=](const std::string& name, const std::string&, const httplib::Request& request, httplib::Response& response) {
            if (request.get_header_value("Host") != firstHost ||
                (name != "FileVersionAndroid.json" && name != "PatchesAndroid.json"))
                return false;
            response.status = 503;
            return true;
        });
    Launch();
    ASSERT_TRUE(StepUntilMessage(GamePreUpdate::PreUpdateType::LoadAssembly));
    EXPECT_EQ(driver().filesPatched, 1);
    ASSERT_TRUE(StepUntilGameStarted());
    ExpectUpdated();
    EXPECT_EQ(Requests(kLevel), 0);
    EXPECT_EQ(CountLines(LogLevel::Warning, "no patch index"), 0);
    EndLaunch();
    AnswerCdnWith(nullptr);
    second.Stop();
}

// The disk fills up while a patch is applied (the space check was told there is room): the
// apply fails and leaves nothing behind, and the whole file comes instead, without a failure
// counted for the patch; when even the whole file does not fit, the cache keeps its earlier copy
// and list.
TEST_F(LaunchPatchesTest, AFullDiskDuringTheApplyFallsBackToTheWholeFile)
{
    using ReliabilityTest::SmallDisk;
    if (!SmallDisk::unavailable().empty())
        GTEST_SKIP() << SmallDisk::unavailable();
    struct Case {
        std::string name;
        std::size_t freeBeyondThePatch; // left free once the device is set up and the launch built
        bool wholeFileFits;
    };
    for (const Case& c : {
             Case{"the whole file fits once the patch is given up", target.size() - 40000, true},
             Case{"not even the whole file fits", target.size() / 3, false},
         }) {
        SCOPED_TRACE(c.name);
        {
            const SmallDisk disk(8 << 20, deviceRoot());
            SetUpUpdate(base);
            ServePatch(patch, patch);
            adjustSettingsForLaunch = [](GamePreUpdate::LaunchSettings& settings) {
                settings.beforeDownloads.freeSpace = [](const std::filesystem::path&) { return 1ull << 30; };
            };
            log.Clear();
            Launch();
            disk.LeaveFree(patch.size() + c.freeBeyondThePatch);
            if (c.wholeFileFits) {
                ASSERT_TRUE(StepUntilGameStarted());
                ExpectUpdated();
                EXPECT_EQ(Requests(kLevel), 1);
                EXPECT_EQ(CountLines(LogLevel::Warning, "the patch of data/level.bin is not used (write failed"), 1);
                EXPECT_EQ(Count("DownloadError"), 0);
            } else {
                ASSERT_TRUE(StepUntil([&] { return AlertShown() || Count("DownloadError") > 0; }));
                EXPECT_EQ(CountLines(LogLevel::Warning, "the patch of data/level.bin is not used (write failed"), 1);
                EXPECT_EQ(CachedFile("common/" + std::string(kLevel)), base);
                EXPECT_EQ(CachedFile("common/FileVersionAndroid.json"), VersionListOf([&] {
                    auto local = PreparedFiles();
                    local[kLevel] = base;
                    return local;
                }()));
            }
            EndLaunch();
        }
        ResetDevice();
    }
}

TEST_F(LaunchPatchesTest, ThePatchesOffMeansNoIndexIsAskedFor)
{
    SetUpUpdate(base);
    ServePatch(patch, patch);
    adjustSettingsForLaunch = [](GamePreUpdate::LaunchSettings& settings) { settings.patches.use = false; };
    Launch();
    ASSERT_TRUE(StepUntilGameStarted());
    ExpectUpdated();
    EXPECT_EQ(Requests("PatchesAndroid.json"), 0);
    EXPECT_EQ(Requests(kLevel), 1);
}

} // namespace
