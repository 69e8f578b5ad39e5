#pragma once

#include "tools/CodePackWriter.h"
#include "tools/ReleaseBuilder.h"
#include "tools/ScenePackageWriter.h"

#include <string_view>
#include <vector>

namespace PreUpdateTools {

// A small game for demonstrations and end-to-end tests, built into the library from the Lua
// files in tools/sample/:
//   GameMain.lua   registers the component type "GameMain", whose start step logs
//                  kSampleGameStartedLine + " on " + its object's name: through GameLog when
//                  that module's image is registered (the line then carries the Lua location
//                  after "---->"), else through engine.log
//   GameScene.lua  registers the scene "gamemain": an object "GameRoot" with a GameMain
inline constexpr std::string_view kSampleGameStartedLine = "GameMain: game started";
inline constexpr std::string_view kSampleSceneName = "gamemain";

// Both modules, GameMain first.
std::vector<LuaModuleSource> SampleGameModules();
// Only the component: with it, "gamemain" is built from the scene package's description.
LuaModuleSource SampleGameMainModule();
LuaModuleSource SampleGameSceneModule();

// The description of "gamemain" for the scene package: an object "GameRoot" filling the screen
// with a GameMain component.
SceneDescription SampleGameScene();

// A release of the sample game for `platform`: no content files of its own, the app's metadata
// images and both modules in the code pack, the scene package with SampleGameScene, an
// update-info answer pointing at `contentAddress` (where the release's content folder is
// served, without a trailing "/"), and an app whose configuration names `webPath` (host and
// path of the folder serving getPreUpdate.php) with the standard texts. Adjust what a test needs
// before building it.
ReleaseDescription SampleGameRelease(EngineHost::Platform platform, std::string contentAddress, std::string webPath);

} // namespace PreUpdateTools
