// Launches that meet a wait with no natural end (a movie, a first run, a download alert, an
// outside message): each ends at an alert or in the game scene.
#include "LaunchFixture.h"

#include "support/MovieFiles.h"
#include "tools/AppPackageWriter.h"

#include <gtest/gtest.h>

using namespace LauncherTests;
using EngineHost::LogLevel;
using GamePreUpdate::PreUpdateType;

namespace {

class LaunchEveryWaitEndsTest : public LaunchFixture {
protected:
    std::filesystem::path CachedMovie() const { return deviceRoot() / "files" / "Bundles" / "flash" / "1.mp4"; }
};

TEST_F(LaunchEveryWaitEndsTest, TheDownloadAlertStaysWhenAFileStillInTransferArrives)
{
    PreparedAndroid();
    auto release = StandardRelease();
    release["data/flaky.txt"] = "never arrives";
    release["data/slow.txt"] = "arrives after the alert";
    PublishRelease(release);
    FailTimes("data/flaky.txt", 1000);
    HoldFile("data/slow.txt");
    SetUpdateAnswer(AnswerWithCdn(CdnBase()));
    Launch();
    ASSERT_TRUE(StepUntilMessage(PreUpdateType::DownloadError));
    EXPECT_TRUE(AlertShown());
    // The failures may reach their limit before the release's other files have landed; they land
    // behind the alert all the same. Then only the held file is to come (the failing one never).
    const int arrivedBefore = driver().totalNeedUpdateNum - 2;
    ASSERT_TRUE(StepUntil([&] { return driver().nowLoadedBundleNum == arrivedBefore; }));
    EXPECT_TRUE(AlertShown());

    ReleaseHeld();
    ASSERT_TRUE(StepUntil([&] { return driver().nowLoadedBundleNum == arrivedBefore + 1; }));
    for (int frame = 0; frame < 10; ++frame)
        engine->Step(0.1);
    EXPECT_EQ(statusLines.back(), "已下载66%") << "the late file is still counted";
    EXPECT_TRUE(AlertShown()) << "the file that arrived late must not hide the download alert";
    EXPECT_EQ(AlertText(), "下载失败,请退出重试");
    EXPECT_FALSE(driver().m_rectPanel->sceneObject().activeSelf());
    EXPECT_EQ(Count("DownloadError"), 1);
    EXPECT_EQ(Count("LoadAssembly"), 0);
}

TEST_F(LaunchEveryWaitEndsTest, AnIosFirstRunWithoutThePackagedListAlertsGoesOnAndIsTriedAgain)
{
    UseIOS();
    const std::filesystem::path common = dir / "packaged-common";
    TestSupport::WriteFile(common / "FileVersionios.json", VersionListOf({{"data/old.txt", "old content"}}));
    TestSupport::WriteFile(common / "data" / "old.txt", "old content");
    PreUpdateTools::AppPackageInput app;
    app.commonArea = common;
    app.launchConfiguration = Configuration(Webpath());
    PreUpdateTools::WriteIosDataFolder(EngineHost::Device::Profile(), app);
    std::vector<std::filesystem::path> lists;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(deviceRoot()))
        if (entry.path().filename() == "FileVersionios.json")
            lists.push_back(entry.path());
    ASSERT_FALSE(lists.empty());
    for (const auto& list : lists)
        std::filesystem::remove(list);
    // The update server speaks plain HTTP; an iOS launch asks over https and gets no answer.
    SetUpdateAnswer(AnswerWithCdn(CdnBase()));

    Launch();
    ASSERT_TRUE(StepUntilMessage(PreUpdateType::ExtractAsssets));
    engine->Step(0.016);
    EXPECT_TRUE(AlertShown());
    EXPECT_EQ(AlertText(), "解压失败");
    EXPECT_EQ(CountLines(LogLevel::Error, "the first run could not copy the packaged files: "), 1);
    EXPECT_EQ(CountLines(LogLevel::Exception, ""), 0) << "nothing escapes the message handler";
    ASSERT_TRUE(StepUntilMessage(PreUpdateType::PreGetCDNInfo));
    EXPECT_NEAR(TimeOf("PreGetCDNInfo") - TimeOf("ExtractAsssets"), 0.18f, 0.05f);
    EXPECT_FALSE(Cached("1.0.0.version")) << "a first run that did not complete is tried again";
    ASSERT_TRUE(StepUntilMessage(PreUpdateType::NetWorkError));
    EXPECT_TRUE(AlertShown());
}

TEST_F(LaunchEveryWaitEndsTest, ASplashMovieThatCannotEndIsSkippedAndTheGameFollows)
{
    struct Case {
        std::string name;
        std::function<void()> write; // the cached movie
        bool neverPrepares;
        std::string warning;
    };
    const Case kCases[] = {
        {"an empty file", [&] { TestSupport::WriteFile(CachedMovie(), ""); }, false, ""},
        {"a movie that does not say how long it is",
            [&] {
                TestSupport::MakeMovie(dir / "bare.h264", 0.5); // a bare stream says nothing of its length
                std::filesystem::copy_file(
                    dir / "bare.h264", CachedMovie(), std::filesystem::copy_options::overwrite_existing);
            },
            false, "does not say how long it is; it is skipped"},
        {"a movie that never prepares", [&] { TestSupport::MakeMovie(CachedMovie(), 0.5); }, true,
            "was not prepared within 10 s; it is skipped"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        PreparedAndroid();
        SetUpdateAnswer(AnswerWithCdn(""));
        std::filesystem::create_directories(CachedMovie().parent_path());
        c.write();
        log.Clear();
        Launch();
        ASSERT_TRUE(StepUntilMessage(PreUpdateType::PlaySplashMovie));
        if (c.neverPrepares) // the player forgets what it was preparing and is given nothing else
            driver().m_splashMovie->videoPlayer().SetUrl(CachedMovie().string() + ".elsewhere");
        ASSERT_TRUE(StepUntilMessage(PreUpdateType::SplashFinished));
        if (!c.warning.empty()) {
            EXPECT_EQ(CountLines(LogLevel::Warning, c.warning), 1);
        }
        ASSERT_TRUE(StepUntilGameStarted());
        EndLaunch();
        ResetDevice();
    }
}

TEST_F(LaunchEveryWaitEndsTest, StartGameDuringTheWaitBeforeTheComparisonStillUpdatesAndEntersTheGame)
{
    PreparedAndroid();
    PublishRelease(StandardRelease());
    SetUpdateAnswer(AnswerWithCdn(CdnBase()));
    Launch();
    // The server list has come: the comparison waits 0.2 s.
    ASSERT_TRUE(StepUntil([&] {
        const auto request = driver().wwwGetServerInfo;
        return !CdnRequests().empty() && request && request->isDone();
    }));
    ASSERT_EQ(Count("PreCheckUpdate"), 0);
    driver().OnMsgArrived(PreUpdateType::StartGame, {});
    ASSERT_TRUE(StepUntilGameStarted());
    EXPECT_EQ(Count("PreCheckUpdate"), 1);
    EXPECT_EQ(CachedFile("common/data/new.txt"), "new content");
}

} // namespace
