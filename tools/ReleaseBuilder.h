#pragma once

#include "engine/Device.h"
#include "tools/AppPackageWriter.h"
#include "tools/CodePackWriter.h"
#include "tools/LaunchConfigurationWriter.h"
#include "tools/ReleasePatches.h"
#include "tools/ReleaseManifestWriter.h"
#include "tools/ScenePackageWriter.h"
#include "tools/UpdateInfoAnswerWriter.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace PreUpdateTools {

// Everything a release is made from.
struct ReleaseDescription {
    EngineHost::Platform platform = EngineHost::Platform::Android; // Android or iOS device
    // Files of the common area as authored (backgrounds, data); copied as they are. May be
    // left empty for a release of code and scenes only.
    std::filesystem::path contentFolder;
    // The code pack: metadata images of compiled modules, then Lua modules in load order.
    std::vector<std::vector<std::uint8_t>> metadataImages;
    std::vector<std::filesystem::path> luaModuleFiles;
    std::vector<LuaModuleSource> luaModules; // after the files, for modules built in memory
    PackScramble scramble = kDefaultPackScramble;
    // PEM Ed25519 private key; when set the pack gets a detached signature beside it, and the
    // release a signed manifest of its server list.
    std::optional<std::string> signingKeyPem;
    ManifestSettings manifest;
    std::vector<SceneDescription> scenes; // the scene package "scene/gamemain.zip"
    UpdateInfoSettings updateInfo; // its "cdn" names where the content folder is served
    LaunchConfiguration launchConfiguration; // packaged in the app
    bool buildAppPackage = true;
    std::vector<std::uint8_t> splashPicture;
    std::vector<std::uint8_t> splashMovie;
    std::map<std::string, std::vector<std::uint8_t>> backgrounds;
    // Patches from earlier releases to this one, beside the content (not in the app package or
    // the version list), with their index; none without earlier releases.
    PatchPublishing patches;
    // Called with one line per step of the build (checking, copying, the pack, the list, the
    // app), for tools that show how far a long build has come. May be empty.
    std::function<void(const std::string& step)> progress;
    // Asked between the steps of the build; true stops it with ReleaseBuildStopped, leaving
    // nothing behind. May be empty.
    std::function<bool()> stopRequested;
};

// A build stopped at the request of ReleaseDescription::stopRequested; its folder is removed.
class ReleaseBuildStopped : public std::runtime_error {
public:
    ReleaseBuildStopped()
        : std::runtime_error("the release build was stopped")
    {
    }
};

// Where a release puts its parts below its output folder:
//   getPreUpdate.php                       the update-info answer, served as a static file
//   content/                               the content server's root: the common area,
//   content/FileVersion<Title>.json        its version list,
//   content/Manifest<Title>.json[.sig]     a signed release: the list's manifest and signature,
//   content/<platform>/gcode.pak[.sig]     the code pack (and its signature),
//   content/<platform>/scene/gamemain.zip  the scene package
//   content/Patches<Title>.json            with earlier releases: the patch index,
//   content/patches/<name>/<base>-<new>.zst  and the patches it names
//   device/                                the installed app as a device root: base.apk on
//                                          Android, Data/ on iOS
struct ReleaseLayout {
    std::filesystem::path root;
    std::filesystem::path updateInfoAnswer;
    std::filesystem::path contentFolder;
    std::filesystem::path versionList;
    std::filesystem::path manifest; // empty when the release is not signed
    std::filesystem::path manifestSignature; // empty when the release is not signed
    std::filesystem::path codePack;
    std::filesystem::path codePackSignature; // empty when the pack is not signed
    std::filesystem::path scenePackage;
    std::filesystem::path scenePackageSignature; // empty when the release is not signed
    std::filesystem::path patchIndex; // empty without earlier releases
    std::filesystem::path deviceRoot; // empty without an app package
    std::filesystem::path appPackage; // Android: the package file; iOS: the data folder

    static ReleaseLayout Of(
        const std::filesystem::path& root, EngineHost::Platform platform, bool signedPack, bool withApp);
};

// Platform names in file names: "android/" and "FileVersionAndroid.json" on Android, "ios/" and
// "FileVersionios.json" on iOS.
std::string PlatformFolderName(EngineHost::Platform platform);
std::string TitlePlatformName(EngineHost::Platform platform);

// Makes a whole release in `outputFolder`. Every input is checked before anything is written
// (a missing folder, a file name the version list cannot hold, a Lua module that does not
// compile, a bad scene or key) and refused with ReleaseInputError naming the offending path.
// The release is built in a temporary folder beside the output folder and renamed into place
// at the end (an earlier release there is swapped out in the same step and removed), so the
// output folder holds either the whole release or what it held before. The release's folders
// are readable by everyone (0755), so that a web server running as another user can serve
// them; a build folder left by a build that was killed is removed by the next build.
class ReleaseBuilder {
public:
    static ReleaseLayout Build(const ReleaseDescription& description, const std::filesystem::path& outputFolder);
};

} // namespace PreUpdateTools
