/*
 * Puts together the description of a small sample release from Lua sources held as string
 * constants and a generated scene, for the caller to adjust and build.
 */
#include "tools/SampleGame.h"

#include "tools/AppMetadataImages.h"
#include "tools/SampleGameSources.h"

namespace PreUpdateTools {

LuaModuleSource SampleGameMainModule()
{
    return LuaModuleSource{.source = std::string(kSampleGameMainSource), .origin = "tools/sample/GameMain.lua"};
}

LuaModuleSource SampleGameSceneModule()
{
    return LuaModuleSource{.source = std::string(kSampleGameSceneSource), .origin = "tools/sample/GameScene.lua"};
}

std::vector<LuaModuleSource> SampleGameModules() { return {SampleGameMainModule(), SampleGameSceneModule()}; }

SceneDescription SampleGameScene()
{
    // "GameMain" must be the component type name that the main Lua module registers.
    return SceneDescription{
        .name = std::string(kSampleSceneName), .description = SingleObjectScene("GameRoot", "GameMain")};
}

ReleaseDescription SampleGameRelease(EngineHost::Platform platform, std::string contentAddress, std::string webPath)
{
    // What is not set here keeps its default: an empty content folder, no signing key and an app
    // package to be built.
    ReleaseDescription release;
    release.platform = platform;
    release.metadataImages = AppMetadataImages();
    release.luaModules = SampleGameModules();
    release.scenes = {SampleGameScene()};
    release.updateInfo =
        UpdateInfoSettings{.cdn = std::move(contentAddress), .loginHost = "127.0.0.1", .chargeHost = "127.0.0.1"};
    release.launchConfiguration = StandardLaunchConfiguration(std::move(webPath));
    return release;
}

} // namespace PreUpdateTools
