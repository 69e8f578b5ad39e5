#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace GamePreUpdate {

// The launch ends in the scene the game's code modules or its scene package register under
// this name; the launcher only asks for the switch.
inline constexpr std::string_view kGameSceneName = "gamemain";

// How the error line begins that the launch writes when nothing registered the game scene.
inline constexpr std::string_view kNoGameSceneLine = "no scene 'gamemain'";

// The error line for a launch whose code and scene package registered no game scene, naming
// the scenes that are registered.
std::string NoGameSceneError(const std::vector<std::string>& registeredScenes);

} // namespace GamePreUpdate
