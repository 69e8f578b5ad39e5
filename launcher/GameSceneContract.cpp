/*
 * Builds the error line for a missing game scene, joining the registered names with commas or
 * writing "none" for an empty list.
 */
#include "launcher/GameSceneContract.h"

namespace GamePreUpdate {

std::string NoGameSceneError(const std::vector<std::string>& registeredScenes)
{
    std::string names;
    for (const std::string& name : registeredScenes)
        names += (names.empty() ? "" : ", ") + name;
    return std::string(kNoGameSceneLine) +
        ": the code modules registered none (scenes registered: " + (names.empty() ? "none" : names) + ")";
}

} // namespace GamePreUpdate
