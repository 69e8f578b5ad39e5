// First runs beyond the Android one: an iOS device, and an app update on Android.
#include "LaunchFixture.h"

#include "engine/Device.h"
#include "engine/web/WebRequest.h"
#include "support/MovieFiles.h"
#include "support/TestCertificates.h"
#include "tools/AppPackageWriter.h"

#include <gtest/gtest.h>

using namespace LauncherTests;
using EngineHost::LogLevel;
using Messages = std::vector<std::string>;

namespace {

// The subclass adds nothing of its own; it gives these tests a suite name while they use all the
// helpers and servers of LaunchFixture.
class LaunchPlatformsTest : public LaunchFixture { };

TEST_F(LaunchPlatformsTest, IosFirstRunCopiesFromTheDataFoldersAndUpdatesOverHttps)
{
    // iOS asks the update server over https.
    std::filesystem::create_directories(dir / "certificates");
    // Three files come back: the certificate and key that the TLS server below presents, and the
    // authority that the client has to be given to accept them.
    const auto certificates = TestSupport::CreateTestCertificates(dir / "certificates");
    TestSupport::LoopbackServer secure(certificates.certificate.string(), certificates.key.string());
    // The TLS server gets the fixture's content handlers before it starts, so what PublishRelease
    // and SetUpdateAnswer set up further down is also reachable over https.
    ServeContentOn(secure.server());
    secure.Start();
    EngineHost::WebRequest::SetCertificateAuthorityFile(certificates.authority.string());
    caFileForLaunch = certificates.authority.string();

    UseIOS();
    const auto& prepared = PreparedFiles();
    const std::map<std::string, std::string> release{{"data/old.txt", "old content"},
        {"ios/gcode.pak", prepared.at("android/gcode.pak")},
        {"ios/scene/gamemain.zip", prepared.at("android/scene/gamemain.zip")}, {"data/new.txt", "new content"}};
    PublishRelease(release);
    SetUpdateAnswer(AnswerWithCdn(secure.Url("/cdn")));

    const std::filesystem::path common = dir / "packaged-common";
    TestSupport::WriteFile(common / "FileVersionios.json", VersionListOf({{"data/old.txt", "old content"}}));
    TestSupport::WriteFile(common / "data" / "old.txt", "old content");
    TestSupport::MakeMovie(dir / "movie.mp4", 1.0);
    PreUpdateTools::AppPackageInput app;
    app.commonArea = common;
    // The launch configuration names the TLS server's own port, so the update query goes to the
    // same server as the content that the answer's CDN address points to.
    app.launchConfiguration = Configuration("127.0.0.1:" + std::to_string(secure.port()));
    const std::string picture = SplashPicture();
    app.splashPicture.assign(picture.begin(), picture.end());
    const std::string movie = TestSupport::ReadFile(dir / "movie.mp4");
    app.splashMovie.assign(movie.begin(), movie.end());
    app.backgrounds["preupdatebg.png"] = app.splashPicture;
    PreUpdateTools::WriteIosDataFolder(EngineHost::Device::Profile(), app);

    Launch();
    ASSERT_TRUE(StepUntilGameStarted());
    EXPECT_EQ(FoldedMessages(),
        (Messages{"LoadSplashImage", "PlaySplashImage", "LoadSplashMovie", "PlaySplashMovie", "SplashFinished",
            "GameInit", "ExtractAsssets", "PreGetCDNInfo", "UpdatePreTips", "PreCheckUpdate", "UpdatePreTips",
            "UpdatePreTips", "UpdatePreTips", "LoadAssembly"}));
    // Only the last three status lines are compared, one for each file fetched.
    EXPECT_EQ(Messages(statusLines.end() - 3, statusLines.end()), (Messages{"已下载33%", "已下载66%", "已下载100%"}));
    EXPECT_EQ(CachedFile("flash/1.png"), picture);
    EXPECT_EQ(CachedFile("flash/1.mp4"), movie);
    EXPECT_EQ(CachedFile("1.0.0.version"), "");
    EXPECT_EQ(CachedFile("common/backgrounds/preupdatebg.png"), picture);
    // The packaged list named one file; after the update the cache has to hold the list of the
    // whole release in its place.
    EXPECT_EQ(CachedFile("common/FileVersionios.json"), VersionListOf(release));
    EXPECT_EQ(CachedFile("common/data/new.txt"), "new content");
    EXPECT_EQ(CachedFile("common/ios/gcode.pak"), release.at("ios/gcode.pak"));
    // The file is absent for two reasons together: the copy step leaves it in the data folder, and
    // its unchanged list entry keeps it out of the download.
    EXPECT_FALSE(Cached("common/data/old.txt")) << "iOS copies the lists and pictures only";
    EXPECT_EQ(UpdateRequests(), (Messages{"/getPreUpdate.php?appid=com.tessera.preupdate&appver=1.0.0"}));
    EXPECT_TRUE(log.Contains(LogLevel::Info, "第一次进游戏或者版本有更新......."));
    EXPECT_TRUE(log.Contains(LogLevel::Info, "needDown 3"));
    EXPECT_EQ(Status(), "加载代码");
    EndLaunch();
    // The authority was set through a static call, so it would outlast this test. It is put back
    // after EndLaunch, when the launch is over.
    EngineHost::WebRequest::SetCertificateAuthorityFile("");
}

TEST_F(LaunchPlatformsTest, AnAppUpdateReplacesTheCommonCacheAndKeepsTheOldMarker)
{
    AndroidPackage(false);
    const auto release = StandardRelease();
    PublishRelease(release);
    SetUpdateAnswer(AnswerWithCdn(CdnBase()));
    Launch();
    ASSERT_TRUE(StepUntilGameStarted());
    EndLaunch();
    // This name is in neither the package nor the release, so downloading over the cache would
    // leave it in place. It can disappear only if the common folder itself is replaced.
    TestSupport::WriteFile(CacheRoot() + "common/stale.txt", "from the old version");

    // Only the version changes in this copy of the profile, so the second launch finds the folders
    // and the cache that the first one left.
    EngineHost::DeviceProfile updated = EngineHost::Device::Profile();
    updated.version = "1.1.0";
    EngineHost::Device::Use(updated);
    // The first launch may have logged the same line that is looked for below; clearing the log
    // makes the check speak for the second launch alone.
    log.Clear();
    Launch();
    ASSERT_TRUE(StepUntilGameStarted());
    EXPECT_EQ(FoldedMessages(),
        (Messages{"LoadSplashImage", "LoadSplashMovie", "SplashFinished", "GameInit", "ExtractAsssets", "UpdateTips",
            "PreGetCDNInfo", "UpdatePreTips", "PreCheckUpdate", "UpdatePreTips", "UpdatePreTips", "UpdatePreTips",
            "LoadAssembly"}));
    EXPECT_TRUE(log.Contains(LogLevel::Info, "第一次进游戏或者版本有更新......."));
    EXPECT_FALSE(Cached("common/stale.txt")) << "the common cache was replaced";
    // The markers lie beside the common folder and not inside it, which is why the one for 1.0.0
    // outlives the replacement.
    EXPECT_TRUE(Cached("1.0.0.version"));
    EXPECT_TRUE(Cached("1.1.0.version"));
    // With the folder replaced, both the unchanged and the new file have to be put into the cache
    // again by this launch.
    EXPECT_EQ(CachedFile("common/data/old.txt"), "old content");
    EXPECT_EQ(CachedFile("common/data/new.txt"), "new content");
    EXPECT_EQ(CachedFile("common/FileVersionAndroid.json"), VersionListOf(release));
    // The second launch's query is the latest one, so back() picks it, and it has to carry the new
    // version.
    EXPECT_EQ(UpdateRequests().back(), "/getPreUpdate.php?appid=com.tessera.preupdate&appver=1.1.0");
}

} // namespace
