/*
 * Translates a ReleaseInput, the host's view of a release, into the ReleaseDescription that
 * ReleaseBuilder takes, and checks whether its code mentions the game scene. Both jobs read the
 * modules folder through the same sorted listing and tell Lua modules from scene descriptions by
 * file name. The check works on the input alone, so it needs no finished build.
 */
#include "host/ReleaseInput.h"

#include "launcher/GameSceneContract.h"
#include "tools/AppMetadataImages.h"
#include "tools/LaunchConfigurationWriter.h"
#include "tools/ReleaseInputError.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <iterator>

namespace PreUpdateHost {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSceneSuffix = ".scene.json";

// Lists regular files directly in the folder, without descending into subfolders. An empty path
// gives an empty list, while a path that is not a folder throws. Directory order is unspecified,
// so the sort is what fixes the load order of modules; it compares text, which puts "10.lua"
// before "2.lua".
std::vector<fs::path> FilesOf(const fs::path& folder)
{
    std::vector<fs::path> files;
    if (folder.empty())
        return files;
    std::error_code error;
    if (!fs::is_directory(folder, error))
        throw PreUpdateTools::ReleaseInputError(folder, "not a folder");
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.is_regular_file())
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

// A plain text search that does not run or parse the Lua, so a match is a hint good enough for a
// warning, not proof that the scene is registered.
bool MentionsGameScene(const std::string& text)
{
    return text.find(GamePreUpdate::kGameSceneName) != std::string::npos;
}

} // namespace

// Looks at modules in memory first, then at the folder, and stops at the first mention. Throws
// ReleaseInputError if the modules folder is set but is not a folder.
std::optional<std::string> MissingGameSceneWarning(const ReleaseInput& input)
{
    for (const auto& module : input.modules)
        if (MentionsGameScene(module.source))
            return std::nullopt;
    for (const fs::path& file : FilesOf(input.modulesFolder)) {
        const std::string name = file.filename().string();
        if (name == std::string(GamePreUpdate::kGameSceneName) + std::string(kSceneSuffix))
            return std::nullopt;
        if (file.extension() != ".lua")
            continue;
        std::ifstream in(file, std::ios::binary);
        const std::string source{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        if (MentionsGameScene(source))
            return std::nullopt;
    }
    return "no module in " + input.modulesFolder.string() +
        " mentions the game scene \"gamemain\" and there is no gamemain.scene.json: "
        "a launch of this release stops at the code phase unless a module calls engine.register_scene(\"gamemain\", "
        "...) "
        "(see docs/game-code.md)";
}

PreUpdateTools::UpdateInfoSettings ReleaseInput::UpdateInfo() const
{
    PreUpdateTools::UpdateInfoSettings settings;
    settings.cdn = cdn;
    settings.cdnList = cdnList;
    settings.loginHost = loginHost;
    settings.chargeHost = chargeHost;
    return settings;
}

PreUpdateTools::ReleaseLayout BuildReleaseFolder(const ReleaseInput& input, const fs::path& outputFolder)
{
    PreUpdateTools::ReleaseDescription description;
    description.platform = input.platform;
    description.contentFolder = input.contentFolder;
    for (const fs::path& file : FilesOf(input.modulesFolder)) {
        const std::string name = file.filename().string();
        if (file.extension() == ".lua") {
            description.luaModuleFiles.push_back(file);
        } else if (name.ends_with(kSceneSuffix) && name.size() > kSceneSuffix.size()) {
            // The suffix alone, ".scene.json", has no scene name in front and is passed over, like
            // other files that match neither kind.
            std::ifstream in(file, std::ios::binary);
            // With exceptions turned off, bad JSON comes back as a discarded value, which lets the
            // error name the file.
            nlohmann::json scene = nlohmann::json::parse(in, nullptr, false);
            if (scene.is_discarded())
                throw PreUpdateTools::ReleaseInputError(file, "not a JSON scene description");
            // "gamemain.scene.json" has 19 characters and the suffix 11, so the scene is named by
            // the first 8, "gamemain".
            description.scenes.push_back({name.substr(0, name.size() - kSceneSuffix.size()), std::move(scene)});
        }
    }
    description.luaModules = input.modules;
    description.metadataImages = PreUpdateTools::AppMetadataImages();
    description.scramble.xorKey = input.scrambleKey;
    description.signingKeyPem = input.signingKeyPem;
    description.manifest = input.manifest;
    // Built by the same method the caller uses for an app's own answer, so the two hold equal
    // settings.
    description.updateInfo = input.UpdateInfo();
    description.launchConfiguration =
        PreUpdateTools::StandardLaunchConfiguration(input.updateHost, input.splashSeconds, input.splashLightSeconds);
    description.splashPicture = input.splashPicture;
    description.splashMovie = input.splashMovie;
    description.patches = input.patches;
    description.progress = input.progress;
    description.stopRequested = input.stopRequested;
    return PreUpdateTools::ReleaseBuilder::Build(description, outputFolder);
}

} // namespace PreUpdateHost
