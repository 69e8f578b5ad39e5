// Whole launches on simulated devices against real servers on 127.0.0.1, on the manual clock.
#include "LaunchFixture.h"

#include "engine/Device.h"
#include "support/MovieFiles.h"
#include "support/TestPictures.h"

#include <gtest/gtest.h>

using namespace LauncherTests;
using EngineHost::LogLevel;
using GamePreUpdate::PreUpdateType;
using Messages = std::vector<std::string>;

namespace {

// Each test here prepares a device and its servers, launches, and steps frames until a certain
// message arrives or the game starts. It then checks what the launch left behind: messages in
// order, status lines, the log, files in the cache and requests the servers saw. That state comes
// from the fixture, so a second launch within a test meets the cache of the first unless the
// device is reset, and log counts cover both runs unless the log is cleared in between.
class LaunchEndToEndTest : public LaunchFixture { };

// The first run starts with an empty cache and takes the long way: splash, extraction, update,
// downloads. The second launch keeps that cache, so it shows what the first must leave behind for
// the short way to work.
TEST_F(LaunchEndToEndTest, AndroidFirstRunThenASecondRunOfTheSameVersion)
{
    AndroidPackage(true);
    // The size of 6 by 4 marks this picture: the second run recognises it by its width of 6.
    const std::vector<std::uint8_t> background = TestSupport::EncodePng(6, 4, TestSupport::PatternPixels(6, 4));
    packagedCommon["backgrounds/preupdatebg_com_tessera_preupdate_1_0_0.png"] =
        std::string(background.begin(), background.end());
    packagedCommon["backgrounds/preupdatebg.png"] = SplashPicture();
    const auto release = StandardRelease();
    PublishRelease(release);
    SetUpdateAnswer(AnswerWithCdn(CdnBase()));
    Launch();

    // The picture is taken out of the package, shown, kept bright for 1 s and darkened by 2 s.
    ASSERT_TRUE(StepUntilMessage(PreUpdateType::PlaySplashImage));
    const float shown = driver().m_splashShowtime;
    EXPECT_EQ(CachedFile("flash/1.png"), SplashPicture());
    EXPECT_TRUE(driver().m_splashImage->sceneObject().activeSelf());
    EXPECT_FALSE(driver().m_bgImage->sceneObject().activeSelf());
    struct Moment {
        double at; // seconds after the picture was shown
        float colour; // expected brightness
    };
    // The brightness stays at 1 for the first second and then falls evenly to 0 over the next, so
    // 1.5 s gives 0.5. The last moment, 2.9 s, shows that the dark picture is still held and the
    // movie not yet asked for.
    for (const Moment m :
        {Moment{0.5, 1.0f}, Moment{1.0, 1.0f}, Moment{1.5, 0.5f}, Moment{2.0, 0.0f}, Moment{2.9, 0.0f}}) {
        // The step is the distance to the wanted moment, not a fixed length. After the check at
        // 0.5 the clock stands at shown + 0.5, so the next step is 0.5, and the checks do not
        // drift from the moment the picture appeared.
        engine->Step(shown + m.at - engine->time());
        EXPECT_NEAR(driver().m_splashImage->color().r, m.colour, 1e-3) << "at " << m.at;
        // Alpha stays at 1: the picture is darkened, not made transparent, so nothing behind it
        // shows through.
        EXPECT_EQ(driver().m_splashImage->color().a, 1.0f);
        EXPECT_EQ(Count("LoadSplashMovie"), 0) << "at " << m.at;
    }
    // This takes the clock from 2.9 s to 3.1 s after the picture appeared, and the movie must be
    // loaded within that step.
    engine->Step(0.2);
    EXPECT_EQ(Count("LoadSplashMovie"), 1);

    // The movie is taken out and played for its length.
    ASSERT_TRUE(StepUntilMessage(PreUpdateType::SplashFinished));
    const float played = TimeOf("SplashFinished") - TimeOf("PlaySplashMovie");
    // The end of the movie can only be noticed on a frame, so it may come a little late but not
    // before a full second has passed.
    EXPECT_GE(played, 1.0f);
    EXPECT_LT(played, 1.2f);
    EXPECT_EQ(CachedFile("flash/1.mp4"), TestSupport::ReadFile(dir / "movie.mp4"));

    ASSERT_TRUE(StepUntilGameStarted());
    EXPECT_EQ(FoldedMessages(),
        (Messages{"LoadSplashImage", "PlaySplashImage", "LoadSplashMovie", "PlaySplashMovie", "SplashFinished",
            "GameInit", "ExtractAsssets", "UpdateTips", "PreGetCDNInfo", "UpdatePreTips", "PreCheckUpdate",
            "UpdatePreTips", "UpdatePreTips", "UpdatePreTips", "LoadAssembly"}));
    // This must be an ASSERT: the check of the last three lines below steps back three from the
    // end, which is only valid if that many exist.
    ASSERT_GE(statusLines.size(), 5u);
    EXPECT_EQ(statusLines.front(), "抽取资源0%");
    EXPECT_NE(std::find(statusLines.begin(), statusLines.end(), "解压资源0%"), statusLines.end());
    // There is one line for each of the three files, with the share cut down to a whole percent: 2
    // of 3 gives 66, not 67.
    EXPECT_EQ(Messages(statusLines.end() - 3, statusLines.end()), (Messages{"已下载33%", "已下载66%", "已下载100%"}));
    EXPECT_EQ(Status(), "加载代码");
    EXPECT_FALSE(AlertShown());
    EXPECT_EQ(engine->scenes().activeSceneName(), "gamemain");

    // The cache: packaged resources, the three downloads, the new list and the marker.
    EXPECT_EQ(CachedFile("common/data/old.txt"), "old content");
    for (const char* name : {"data/new.txt", "android/gcode.pak", "android/scene/gamemain.zip"})
        EXPECT_EQ(CachedFile(std::string("common/") + name), release.at(name)) << name;
    EXPECT_EQ(CachedFile("common/FileVersionAndroid.json"), VersionListOf(release));
    // The marker carries the app version in its name and has no content, so its presence alone
    // counts. With it in place, the second run below extracts nothing.
    EXPECT_TRUE(Cached("1.0.0.version"));
    EXPECT_EQ(CachedFile("1.0.0.version"), "");
    EXPECT_FALSE(Cached("android0.zip"));

    EXPECT_EQ(UpdateRequests(), (Messages{"/getPreUpdate.php?appid=com.tessera.preupdate&appver=1.0.0"}));
    auto fetched = CdnRequests();
    ASSERT_FALSE(fetched.empty());
    // The list has to come first because the files to fetch are worked out from it. It is
    // therefore checked before the sort, which leaves it in its place.
    EXPECT_EQ(fetched.front(), "FileVersionAndroid.json");
    std::sort(fetched.begin() + 1, fetched.end()); // the service may fetch in any order
    EXPECT_EQ(fetched,
        (Messages{"FileVersionAndroid.json", "android/gcode.pak", "android/scene/gamemain.zip", "data/new.txt"}));
    for (const char* line :
        {"第一次进游戏或者版本有更新.......", "抽取资源", "获取获取CDN结束", "needDown 3", "preLoad数量   3     3"})
        EXPECT_TRUE(log.Contains(LogLevel::Info, line)) << line;
    // The text after << is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(log.Messages(LogLevel::Error).empty()) << log.Messages(LogLevel::Error).front();

    // A second run of the same version: no extraction, the cached splash, nothing to fetch; the
    // app's own background picture, now in the cache, is shown after the splash.
    log.Clear();
    Launch();
    ASSERT_TRUE(StepUntilMessage(PreUpdateType::SplashFinished));
    ASSERT_TRUE(driver().m_bgImage->sprite());
    EXPECT_EQ(driver().m_bgImage->sprite()->texture()->width(), 6);
    ASSERT_TRUE(StepUntilGameStarted());
    EXPECT_EQ(FoldedMessages(),
        (Messages{"LoadSplashImage", "PlaySplashImage", "LoadSplashMovie", "PlaySplashMovie", "SplashFinished",
            "GameInit", "PreGetCDNInfo", "UpdatePreTips", "PreCheckUpdate", "LoadAssembly"}));
    EXPECT_TRUE(log.Contains(LogLevel::Info, "不需要解压,进入正常游戏更新逻辑"));
    EXPECT_TRUE(log.Contains(LogLevel::Info, "no needDown "));
    EXPECT_FALSE(log.Contains(LogLevel::Info, "抽取资源"));
    EXPECT_EQ(CachedFile("common/FileVersionAndroid.json"), VersionListOf(release));
    // The record of requests runs on over both launches: one from each, so an up-to-date cache
    // does not spare the question to the server.
    EXPECT_EQ(UpdateRequests().size(), 2u);
    for (const auto& line : log.Messages(LogLevel::Warning))
        ADD_FAILURE() << "unexpected warning: " << line;
}

// On the desktop the files are laid out in the packaged folder and used from there, so no
// extraction message appears, no picture or movie is played and the update server is not asked.
TEST_F(LaunchEndToEndTest, DesktopRunSkipsSplashFirstRunAndUpdate)
{
    UseDesktop();
    const std::filesystem::path common = std::filesystem::path(EngineHost::Device::Profile().packagedFolder) / "common";
    TestSupport::WriteFile(common / "backgrounds" / "gcode.xml", Configuration(Webpath()));
    TestSupport::WriteFile(
        common / "windows" / "gcode.pak", CodePackOf({{"1", TestModuleImage()}, {"100", GameMainModule()}}, 2));
    TestSupport::WriteFile(common / "windows" / "scene" / "gamemain.zip", GameScenePackage());
    Launch();
    EXPECT_EQ(messages, (Messages{"LoadSplashImage", "LoadSplashMovie", "SplashFinished"}))
        << "all within the creation step";
    ASSERT_TRUE(StepUntilGameStarted());
    EXPECT_EQ(messages,
        (Messages{"LoadSplashImage", "LoadSplashMovie", "SplashFinished", "GameInit", "PreGetCDNInfo", "UpdatePreTips",
            "LoadAssembly"}));
    // The address is built from the configured web path all the same, although no request goes to
    // it in this run.
    EXPECT_EQ(GamePreUpdate::GamePreUpdate::sGetUpdateUrl, "https://" + Webpath() + "/getPreUpdate.php");
    EXPECT_TRUE(UpdateRequests().empty());
    EXPECT_EQ(Status(), "加载代码");
    EXPECT_EQ(engine->scenes().activeSceneName(), "gamemain");
}

TEST_F(LaunchEndToEndTest, NoNetworkWaitsAtTheGateThenSixAttemptsEndInTheNetworkAlert)
{
    PreparedAndroid();
    apkEntries["assets/gcode.xml"] = Configuration("127.0.0.1:1"); // nothing listens there
    EngineHost::DeviceProfile profile = EngineHost::Device::Profile();
    profile.reachability = EngineHost::NetworkReachability::NotReachable;
    EngineHost::Device::Use(profile);
    Launch();
    ASSERT_TRUE(StepUntilMessage(PreUpdateType::SplashFinished));
    // A hundred frames of 0.1 s make 10 s on the launch's clock, in which the launch must not move
    // past the splash.
    for (int frame = 0; frame < 100; ++frame)
        engine->Step(0.1);
    EXPECT_EQ(Count("GameInit"), 0) << "the gate waits for the network";
    // From here the device claims a network, but the configured address refuses connections, so
    // every attempt fails and is counted.
    EngineHost::Device::SetReachability(EngineHost::NetworkReachability::ReachableViaCarrierDataNetwork);
    ASSERT_TRUE(StepUntilMessage(PreUpdateType::NetWorkError));
    EXPECT_EQ(Count("GameInit"), 1);
    EXPECT_EQ(driver().curTimes, 6u);
    EXPECT_EQ(CountLines(LogLevel::Info, "获取获取CDN结束"), 6);
    EXPECT_TRUE(AlertShown());
    EXPECT_EQ(AlertText(), "网络错误,请检查网络");
    EXPECT_FALSE(driver().m_rectPanel->sceneObject().activeSelf());
    // Three more seconds show that the alert is raised once and that the launch does not go on to
    // the code behind it.
    for (int frame = 0; frame < 30; ++frame)
        engine->Step(0.1);
    EXPECT_EQ(Count("NetWorkError"), 1);
    EXPECT_EQ(Count("LoadAssembly"), 0);
}

TEST_F(LaunchEndToEndTest, AServerThatNeverAnswersIsGivenUpAfterTheTimeLimitSixTimes)
{
    // The default is checked on its own because the launch below replaces it. Six attempts at 15 s
    // would hold the test for 90 s of real time; at 300 ms they take about 1.8 s.
    EXPECT_EQ(GamePreUpdate::LaunchSettings::BuildDefaults().webRequestTimeout, std::chrono::seconds(15));
    PreparedAndroid();
    SetUpdateServerStalls(true);
    webRequestTimeoutForLaunch = std::chrono::milliseconds(300); // the limit itself is a real-time one
    Launch();
    ASSERT_TRUE(StepUntilMessage(PreUpdateType::NetWorkError));
    EXPECT_EQ(UpdateRequests().size(), 6u);
    EXPECT_EQ(CountLines(LogLevel::Info, "获取获取CDN结束"), 6);
    EXPECT_EQ(CountLines(LogLevel::Warning, "the update-info request brought no answer: "), 6);
    EXPECT_TRUE(AlertShown());
    EXPECT_EQ(AlertText(), "网络错误,请检查网络");
}

TEST_F(LaunchEndToEndTest, FilesThatFailFourTimesArriveAndTheTenthFailureRaisesOneAlert)
{
    struct Case {
        std::string name;
        int failures;
        bool completes;
    };
    // With four failures the fifth attempt succeeds. The count of 1000 is simply more than the
    // launch will ever try, as it stops at the tenth failure.
    for (const Case& c : {Case{"four failures", 4, true}, Case{"always failing", 1000, false}}) {
        SCOPED_TRACE(c.name);
        PreparedAndroid();
        auto release = StandardRelease();
        release["data/flaky.txt"] = "arrives late";
        PublishRelease(release);
        FailTimes("data/flaky.txt", c.failures);
        SetUpdateAnswer(AnswerWithCdn(CdnBase()));
        log.Clear();
        Launch();
        if (c.completes) {
            ASSERT_TRUE(StepUntilGameStarted());
            EXPECT_EQ(CountLines(LogLevel::Info, "下载失败重新加入 data/flaky.txt"), 4);
            // A prepared device lacks one file of the standard release, and the flaky one makes
            // two. Retries do not raise the total.
            EXPECT_EQ(CountLines(LogLevel::Info, "preLoad数量   2     2"), 1);
            EXPECT_EQ(CachedFile("common/data/flaky.txt"), "arrives late");
            EXPECT_EQ(CachedFile("common/FileVersionAndroid.json"), VersionListOf(release));
            EXPECT_EQ(Count("DownloadError"), 0);
        } else {
            ASSERT_TRUE(StepUntilMessage(PreUpdateType::DownloadError));
            for (int frame = 0; frame < 30; ++frame)
                engine->Step(0.1);
            EXPECT_EQ(Count("DownloadError"), 1);
            EXPECT_EQ(Count("LoadAssembly"), 0);
            EXPECT_EQ(driver().nowErrorNums, 10);
            // Nine, not ten: each of the first nine failures puts the file back in the queue,
            // while the tenth ends the download with the error instead.
            EXPECT_EQ(CountLines(LogLevel::Info, "下载失败重新加入 data/flaky.txt"), 9);
            EXPECT_EQ(CountLines(LogLevel::Error, "下载文件出错   GamePreUpdate::DownloadException"), 1);
            EXPECT_TRUE(AlertShown());
            EXPECT_EQ(AlertText(), "下载失败,请退出重试");
            EXPECT_FALSE(Cached("common/data/flaky.txt"));
            // The old list stays: the cache claims nothing it does not hold.
            EXPECT_EQ(CachedFile("common/FileVersionAndroid.json"), PreparedList());
        }
        // The cache must be emptied between the cases. Otherwise the flaky file stored by the
        // first would still be there when the second expects it to be missing.
        EndLaunch();
        ResetDevice();
    }
}

} // namespace
