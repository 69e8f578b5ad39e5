#pragma once

#include <string>
#include <vector>

namespace GameAsset {

// The dependencies of one of the game's asset packages; kept for the game's code, which runs
// after the launcher. The launcher never creates or reads one.
struct DependenciesInfo {
    std::vector<std::string> deps;
};

} // namespace GameAsset
