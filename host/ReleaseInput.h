#pragma once

#include "engine/Device.h"
#include "tools/CodePackWriter.h"
#include "tools/ReleaseBuilder.h"
#include "tools/UpdateInfoAnswerWriter.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace PreUpdateHost {

// A release as a game team describes it: folders of content and code, where it will be served.
struct ReleaseInput {
    EngineHost::Platform platform = EngineHost::Platform::Android;
    std::filesystem::path contentFolder;
    // Lua modules (*.lua, in name order) and scene descriptions (<scene>.scene.json); may be empty.
    std::filesystem::path modulesFolder;
    // Modules made in memory, loaded after those of the folder.
    std::vector<PreUpdateTools::LuaModuleSource> modules;
    std::string cdn; // where content/ is served, without a trailing "/"
    std::vector<std::string> cdnList; // further content addresses, tried in order after cdn
    std::string updateHost; // host and path serving getPreUpdate.php, no scheme
    std::string loginHost = "127.0.0.1";
    std::string chargeHost = "127.0.0.1";
    std::uint8_t scrambleKey = PreUpdateTools::kDefaultPackScramble.xorKey;
    std::optional<std::string> signingKeyPem;
    PreUpdateTools::ManifestSettings manifest; // of a signed release
    std::vector<std::uint8_t> splashPicture;
    std::vector<std::uint8_t> splashMovie;
    std::optional<double> splashSeconds; // until the splash picture has faded out
    std::optional<double> splashLightSeconds; // at full brightness
    PreUpdateTools::PatchPublishing patches; // earlier releases to make patches from
    // As ReleaseDescription's: a line per step, and a question between steps whether to stop.
    std::function<void(const std::string& step)> progress;
    std::function<bool()> stopRequested;

    PreUpdateTools::UpdateInfoSettings UpdateInfo() const;
};

// Builds the release into `outputFolder` with the app's compiled modules' metadata images in its
// code pack and the standard launcher texts in its launch configuration. Throws
// PreUpdateTools::ReleaseInputError naming the offending path for bad input (also for a scene
// description that is not JSON); `outputFolder` then keeps what it held.
PreUpdateTools::ReleaseLayout BuildReleaseFolder(const ReleaseInput& input, const std::filesystem::path& outputFolder);

// A warning when neither a Lua module (of the folder or made in memory) nor a scene description
// of `input` mentions the game scene "gamemain": a launch of that release stops at the code.
std::optional<std::string> MissingGameSceneWarning(const ReleaseInput& input);

} // namespace PreUpdateHost
