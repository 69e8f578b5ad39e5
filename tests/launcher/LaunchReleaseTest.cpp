// A launch of a release made by the release tools, served as they lay it out.
#include "LaunchFixture.h"

#include "appmodules/AppModules.h"
#include "engine/Device.h"
#include "engine/code/MetadataImage.h"
#include "support/TestPictures.h"
#include "tools/FileOutput.h"
#include "tools/ReleaseBuilder.h"

#include <gtest/gtest.h>

using namespace LauncherTests;
using EngineHost::LogLevel;
using Messages = std::vector<std::string>;

namespace {

class LaunchReleaseTest : public LaunchFixture {
protected:
    // Everything below the release's content folder, by name relative to it.
    static std::map<std::string, std::string> ContentOf(const std::filesystem::path& folder)
    {
        std::map<std::string, std::string> files;
        // The iterator also yields the directories themselves, which have no bytes to read and are
        // skipped.
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
            if (entry.is_regular_file())
                files[std::filesystem::relative(entry.path(), folder).generic_string()] =
                    TestSupport::ReadFile(entry.path());
        return files;
    }
};

TEST_F(LaunchReleaseTest, AnAndroidReleaseFromTheToolsRunsToTheGameScene)
{
    const std::filesystem::path authored = dir / "authored";
    TestSupport::WriteFile(authored / "data" / "hello.txt", "hello from the release");

    PreUpdateTools::ReleaseDescription release;
    release.platform = EngineHost::Platform::Android;
    release.contentFolder = authored;
    release.metadataImages = {EngineHost::Code::WriteMetadataImage(AppModules::GameLogModule()),
        EngineHost::Code::WriteMetadataImage(AppModules::UtilityModule())};
    // The script ties the release's parts together: it requires the two modules whose metadata
    // images are listed above, and registers the component that the scene below refers to. Its log
    // line contains the login host, so it can appear as expected only if code, scene and update
    // answer all arrived.
    release.luaModules = {{"local GameLog = require('GameLog')\n"
                           "local Utility = require('Utility')\n"
                           "engine.register_component('GameMain', { start = function(self)\n"
                           "  GameLog.Log('game code sees ' .. Utility.sLoginDomain())\n"
                           "  engine.log('GameMain started 42')\n"
                           "end })\n",
        "game.lua"}};
    // "GameMain" has to match the name the script registers, since that name is the link between
    // the scene's object and its start function.
    release.scenes = {{"gamemain", PreUpdateTools::SingleObjectScene("GameRoot", "GameMain")}};
    // The addresses have to be set before Build, which writes them into the answer file that is
    // served below.
    release.updateInfo.cdn = CdnBase(); // the fixture serves the content folder below /cdn
    release.updateInfo.loginHost = "login.release.test";
    release.updateInfo.chargeHost = "pay.release.test";
    release.launchConfiguration = PreUpdateTools::StandardLaunchConfiguration(Webpath());
    release.splashPicture = TestSupport::EncodePng(4, 4, TestSupport::PatternPixels(4, 4));
    const auto layout = PreUpdateTools::ReleaseBuilder::Build(release, dir / "release");

    // The fixture's servers serve what the release holds: the answer and the content folder.
    SetUpdateAnswer(TestSupport::ReadFile(layout.updateInfoAnswer));
    const auto content = ContentOf(layout.contentFolder);
    // Each file is served under the name the tools gave it, so a layout the launcher does not
    // expect would make the launch fail here.
    for (const auto& [name, bytes] : content)
        ServeInstead(name, bytes);
    // The device root is also what Build produced, so the installed package and the served content
    // come from one release description.
    EngineHost::Device::Use(EngineHost::DeviceProfile::Android(layout.deviceRoot));

    Launch();
    ASSERT_TRUE(StepUntilGameStarted());
    // The host in this line is updateInfo.loginHost, which has travelled through the answer file,
    // the launcher and the Utility module to the script.
    EXPECT_TRUE(log.Contains(LogLevel::Info, "game code sees login.release.test"));
    EXPECT_EQ(Count("ExtractAsssets"), 1);
    EXPECT_EQ(Count("LoadAssembly"), 1);
    // The streamed part is evaluated only when the check fails, so front() is not called on an
    // empty list of messages.
    EXPECT_TRUE(log.Messages(LogLevel::Error).empty()) << log.Messages(LogLevel::Error).front();
    EXPECT_EQ(CachedFile("common/data/hello.txt"), "hello from the release");
    // The cached list is compared with the bytes the tools wrote, not with a list the fixture
    // would make.
    EXPECT_EQ(CachedFile("common/FileVersionAndroid.json"), content.at("FileVersionAndroid.json"));
    EXPECT_EQ(CachedFile("common/android/gcode.pak"), content.at("android/gcode.pak"));
    EXPECT_EQ(CachedFile("flash/1.png"), std::string(release.splashPicture.begin(), release.splashPicture.end()));
}

} // namespace
