// The program's launch watcher counts the files and bytes of an update from the launcher's
// download events: it never looks at the cache, which a 20,000-file update would make slow.
#include "host/LaunchReport.h"
#include "host/LaunchWatcher.h"

#include "launcher/LaunchEvents.h"
#include "launcher/LaunchFixture.h"

#include "engine/Device.h"
#include "screen/LaunchScreen.h"
#include "storage/Utility.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <sstream>

using namespace LauncherTests;

namespace {

class LaunchWatcherTest : public LaunchFixture { };

TEST_F(LaunchWatcherTest, CountsFilesAndBytesFromTheLaunchersEventsNotFromTheCache)
{
    PreparedAndroid();
    auto release = StandardRelease();
    release["data/a.bin"] = std::string(1000, 'a');
    release["data/b.bin"] = std::string(2345, 'b');
    PublishRelease(release);
    SetUpdateAnswer(AnswerWithCdn(CdnBase()));
    std::int64_t changedFiles = 0;
    std::int64_t changedBytes = 0;
    for (const auto& [name, content] : release) {
        const auto prepared = PreparedFiles().find(name);
        if (prepared == PreparedFiles().end() || prepared->second != content) {
            ++changedFiles;
            changedBytes += static_cast<std::int64_t>(content.size());
        }
    }
    Launch();
    std::ostringstream events;
    PreUpdateHost::LaunchReporter reporter(events, PreUpdateHost::ReportStyle::Json);
    PreUpdateHost::LaunchWatcher watcher(*engine, reporter, EngineHost::Device::Profile());
    // Each data file is taken away as soon as it has arrived (after the watcher heard of it): a
    // watcher that looked for the files in the cache would find none of them.
    auto removing = GamePreUpdate::LaunchEvents::Subscribe({.fileArrived = [](const std::string& name, std::int64_t) {
        if (name.starts_with("data/"))
            std::filesystem::remove(GameAsset::Utility::CommonCachePath + name);
    }});

    const bool ended = StepUntil([&] { return watcher.outcome() != PreUpdateHost::LaunchWatcher::Outcome::Running; });
    removing.Leave();
    ASSERT_TRUE(ended);
    ASSERT_EQ(watcher.outcome(), PreUpdateHost::LaunchWatcher::Outcome::EnteredGame);
    EXPECT_FALSE(Cached("common/data/a.bin"));

    const auto summary = watcher.Summary("gamemain");
    EXPECT_EQ(changedFiles, 3);
    EXPECT_EQ(summary.filesDownloaded, changedFiles);
    EXPECT_EQ(summary.bytesDownloaded, changedBytes);
    const std::string lastProgress = [&] {
        std::string line, last;
        for (std::istringstream lines(events.str()); std::getline(lines, line);)
            if (line.find(R"("event":"progress")") != std::string::npos)
                last = line;
        return last;
    }();
    EXPECT_NE(lastProgress.find(R"("bytes":)" + std::to_string(changedBytes) + ","), std::string::npos) << lastProgress;
    EXPECT_NE(lastProgress.find(R"("totalBytes":)" + std::to_string(changedBytes) + ","), std::string::npos)
        << lastProgress;
}

// With no driver in the engine at all, the watcher still reports the extraction's stages, the
// status line, the downloads and every alert: it learns them from the events, not by reading a
// driver's panels and figures after each frame.
TEST_F(LaunchWatcherTest, ReportsProgressStatusAndAlertsFromTheEventsAlone)
{
    using namespace GamePreUpdate;
    PreparedAndroid();
    engine = std::make_unique<EngineHost::Engine>();
    std::ostringstream events;
    PreUpdateHost::LaunchReporter reporter(events, PreUpdateHost::ReportStyle::Json);
    PreUpdateHost::LaunchWatcher watcher(*engine, reporter, EngineHost::Device::Profile());
    watcher.ConfirmSizePrompts();
    std::size_t seen = 0;
    // The lines reported since the last call.
    const auto frame = [&] {
        engine->Step(0.016);
        const std::string all = events.str();
        const std::string fresh = all.substr(seen);
        seen = all.size();
        return fresh;
    };
    const auto count = [](const std::string& text, const std::string& part) {
        std::size_t found = 0;
        for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
            ++found;
        return found;
    };

    LaunchEvents::Message(PreUpdateType::GameInit, {});
    LaunchEvents::Message(PreUpdateType::ExtractAsssets, {});
    LaunchEvents::Progress({.stage = ProgressStage::CopyArchive, .percent = 40});
    std::string lines = frame();
    EXPECT_NE(lines.find(R"("percent":40,"stage":"copy")"), std::string::npos) << lines;
    LaunchEvents::Progress({.stage = ProgressStage::Unpack, .percent = 70});
    lines = frame();
    EXPECT_NE(lines.find(R"("percent":70,"stage":"extract")"), std::string::npos) << lines;

    LaunchEvents::Message(PreUpdateType::PreGetCDNInfo, {});
    LaunchEvents::Status("checking");
    lines = frame();
    EXPECT_NE(lines.find(R"("event":"status","text":"checking")"), std::string::npos) << lines;

    LaunchEvents::Message(PreUpdateType::PreCheckUpdate, {});
    LaunchEvents::DownloadsQueued(2, 300);
    LaunchEvents::Progress({.stage = ProgressStage::Download, .files = 0, .bytes = 40});
    LaunchEvents::Progress({.stage = ProgressStage::Download, .files = 1, .bytes = 100});
    lines = frame();
    EXPECT_EQ(count(lines, R"("event":"progress")"), 1u) << "one line a frame, of the latest figures: " << lines;
    EXPECT_NE(lines.find(R"("bytes":100,)"), std::string::npos) << lines;
    EXPECT_NE(lines.find(R"("files":1,"percent":33,"stage":"download")"), std::string::npos) << lines;
    EXPECT_NE(lines.find(R"("totalBytes":300,"totalFiles":2)"), std::string::npos) << lines;

    // An alert is reported once while it stays up, put up again with the same text, or not;
    // taken down and put up again, it is a new one.
    const LaunchAlert sizePrompt{.type = UpdateAlertType::ConfirmDownloadSize, .text = "60 MB?"};
    LaunchEvents::Alert(sizePrompt);
    lines = frame();
    LaunchEvents::Alert(sizePrompt);
    lines += frame();
    EXPECT_EQ(count(lines, R"("event":"alert","text":"60 MB?","time")"), 1u) << lines;
    EXPECT_NE(lines.find(R"("type":"download size")"), std::string::npos) << lines;
    LaunchEvents::AlertClosed();
    LaunchEvents::Alert(sizePrompt);
    lines = frame();
    EXPECT_EQ(count(lines, R"("event":"alert")"), 1u) << lines;
    EXPECT_EQ(watcher.outcome(), PreUpdateHost::LaunchWatcher::Outcome::Running) << "answered, as with --yes";

    LaunchEvents::AlertClosed();
    LaunchEvents::Alert({.message = PreUpdateType::NetWorkError, .text = "no network"});
    lines = frame();
    EXPECT_NE(lines.find(R"("event":"alert","text":"no network","time")"), std::string::npos) << lines;
    EXPECT_NE(lines.find(R"("type":"network")"), std::string::npos) << lines;
    EXPECT_EQ(watcher.outcome(), PreUpdateHost::LaunchWatcher::Outcome::StoppedAtAlert);
    EXPECT_EQ(watcher.Summary("alert").alertText, "no network");
}

// The program's watcher and its screen both follow the launch, whichever of them was made first:
// each hears the events itself, neither through the other.
class WatcherAndScreenTest : public LaunchFixture, public ::testing::WithParamInterface<bool> { };

TEST_P(WatcherAndScreenTest, BothHearTheWholeLaunchInEitherConstructionOrder)
{
    const bool screenFirst = GetParam();
    PreparedAndroid();
    auto release = StandardRelease();
    release["data/a.bin"] = std::string(1000, 'a');
    PublishRelease(release);
    SetUpdateAnswer(AnswerWithCdn(CdnBase()));
    Launch();
    TestSupport::TempDir shots;
    std::ostringstream events;
    PreUpdateHost::LaunchReporter reporter(events, PreUpdateHost::ReportStyle::Json);
    std::optional<PreUpdateScreen::LaunchScreen> screen;
    std::optional<PreUpdateHost::LaunchWatcher> watcher;
    const auto makeScreen = [&] {
        screen.emplace(
            *engine, PreUpdateScreen::LaunchScreenOptions{.width = 320, .height = 180, .screenshots = shots.path()});
    };
    const auto makeWatcher = [&] { watcher.emplace(*engine, reporter, EngineHost::Device::Profile()); };
    if (screenFirst) {
        makeScreen();
        makeWatcher();
    } else {
        makeWatcher();
        makeScreen();
    }
    watcher->SetPhaseListener([&](const std::string& phase) { screen->PhaseChanged(phase); });

    const bool ended = StepUntil([&] { return watcher->outcome() != PreUpdateHost::LaunchWatcher::Outcome::Running; });
    ASSERT_TRUE(ended);
    ASSERT_EQ(watcher->outcome(), PreUpdateHost::LaunchWatcher::Outcome::EnteredGame);
    const auto summary = watcher->Summary("gamemain");
    std::vector<std::string> phases;
    for (const auto& phase : summary.phases)
        phases.push_back(phase.phase);
    EXPECT_EQ(phases,
        (std::vector<std::string>{
            "start", "splash", "network", "first run", "update check", "downloads", "code", "game"}));
    EXPECT_GT(summary.filesDownloaded, 0) << "the watcher's download events";
    EXPECT_GT(summary.metadataImages + summary.codeModules, 0) << "the watcher's code-load events";
    EXPECT_EQ(summary.moduleFailures, 0);
    // The progress line's shot is taken on the screen's own message events (a status line in
    // the downloads, then the next message); the phase shots on the watcher's phases.
    const auto shot = [&](const std::string& moment) {
        return std::ranges::any_of(screen->screenshots(),
            [&](const auto& path) { return path.filename().string().ends_with("-" + moment + ".png"); });
    };
    EXPECT_TRUE(shot("downloads-progress"));
    EXPECT_TRUE(shot("code"));
    screen.reset();
    watcher.reset();
}

INSTANTIATE_TEST_SUITE_P(Orders, WatcherAndScreenTest, ::testing::Bool(),
    [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "ScreenFirst" : "WatcherFirst"; });

} // namespace
