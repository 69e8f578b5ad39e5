// The program's launch watcher counts the files and bytes of an update from the launcher's
// download events: it never looks at the cache, which a 20,000-file update would make slow.
#include "host/LaunchReport.h"
#include "host/LaunchWatcher.h"

#include "launcher/LaunchFixture.h"

#include "engine/Device.h"
#include "storage/Utility.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace LauncherTests;

namespace {

class LaunchWatcherTest : public LaunchFixture {};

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
    const int removing = GamePreUpdate::GamePreUpdate::AddDownloadListener({.arrived = [](const std::string& name, std::int64_t) {
        if (name.starts_with("data/"))
            std::filesystem::remove(GameAsset::Utility::CommonCachePath + name);
    }});

    const bool ended = StepUntil([&] { return watcher.outcome() != PreUpdateHost::LaunchWatcher::Outcome::Running; });
    GamePreUpdate::GamePreUpdate::RemoveDownloadListener(removing);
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
    EXPECT_NE(lastProgress.find(R"("totalBytes":)" + std::to_string(changedBytes) + ","), std::string::npos) << lastProgress;
}

} // namespace
