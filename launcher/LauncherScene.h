#pragma once

#include "engine/Engine.h"

namespace GamePreUpdate {

class GamePreUpdate;

// The name under which RegisterLauncherScene registers the scene.
inline constexpr const char* kLauncherSceneName = "launcher";

// Builds the launcher's scene in the running engine, in one scene-building pass: a canvas laid
// out for 1280 × 720 (scaled to fit any screen) holding the splash picture, the background, the
// movie view, the status panel and text, the loading indicator and the alert panel with its text
// and two buttons; the services the driver uses (download service, asset loader), kept across
// the switch to the game scene; and the driver, whose creation step runs last and starts the
// launch. The alert panel, the movie view and the splash picture start hidden. The app's compiled
// modules (Utility, GameLog, HotFixManager) are added to the code modules first.
void BuildLauncherScene(EngineHost::Engine& engine);

// Registers BuildLauncherScene as the scene kLauncherSceneName.
void RegisterLauncherScene(EngineHost::Engine& engine);

// The driver of the launcher scene in `engine`, or null.
GamePreUpdate* FindDriver(EngineHost::Engine& engine);

} // namespace GamePreUpdate
