/*
 * Builds a complete release in a hidden folder beside the output and moves it into place in one
 * step, so that readers of the output see the earlier release or the new one. The input is checked
 * first, before a folder is made. Then each stage builds on the files before it: content, code
 * pack, scene package, version list, manifest, app package and patches. An exception or a stop
 * request on the way unwinds through BuildFolder, which deletes the unfinished work and leaves the
 * output alone.
 */
#include "tools/ReleaseBuilder.h"

#include "tools/FileOutput.h"
#include "tools/PackSigning.h"
#include "tools/ReleaseInputError.h"
#include "tools/VersionListWriter.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <unistd.h>

#include <fmt/format.h>
#include <stdlib.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <system_error>

namespace PreUpdateTools {
namespace {

namespace fs = std::filesystem;

constexpr const char* kUpdateInfoFile = "getPreUpdate.php";

// Whether `name` is the name of a build folder of the release `output`.
bool IsBuildFolderOf(const fs::path& output, const std::string& name)
{
    // For the output "release" this matches ".release.building-a1B2c3": the prefix and the six
    // characters mkdtemp puts in place of the X's. The exact length keeps longer names that merely
    // share the prefix from being deleted.
    const std::string prefix = "." + output.filename().string() + ".building-";
    return name.starts_with(prefix) && name.size() == prefix.size() + 6;
}

// Removes the build folders of `output` that no build holds any more: left by a build that was
// killed, or by a power cut. A running build holds a lock on its folder.
void RemoveStaleBuildFolders(const fs::path& parent, const fs::path& output)
{
    // Cleaning up is best effort. Errors land in this code instead of being thrown, so that an old
    // folder that cannot be removed does not stop the new build.
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(parent, error)) {
        if (!IsBuildFolderOf(output, entry.path().filename().string()) || !entry.is_directory(error))
            continue;
        const int folder = ::open(entry.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folder < 0)
            continue;
        // Without waiting: a running build still holds its lock, so the call fails at once and the
        // folder stays. The kernel drops the lock when its process ends, which is what frees the
        // folder of a killed build.
        if (::flock(folder, LOCK_EX | LOCK_NB) == 0)
            fs::remove_all(entry.path(), error);
        ::close(folder);
    }
}

// Folders 0755 and files 0644, whatever the umask or the content's own modes: a web server that
// runs as another user serves the release.
void MakeReadableByEveryone(const fs::path& root)
{
    constexpr auto folderMode = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
        fs::perms::others_read | fs::perms::others_exec;
    constexpr auto fileMode =
        fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;
    // Set separately because the iterator below does not visit the root itself, and mkdtemp
    // creates it for its owner alone.
    fs::permissions(root, folderMode);
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        // fs::permissions follows links, so without this the mode of a link's target would change,
        // perhaps outside the release.
        if (entry.is_symlink())
            continue;
        if (entry.is_directory())
            fs::permissions(entry.path(), folderMode);
        else if (entry.is_regular_file())
            fs::permissions(entry.path(), fileMode);
    }
}

// A folder beside the output folder that holds the release while it is built; removed unless
// it has been moved into place. The build holds a lock on it, so that the next build can tell
// a folder left behind from one in use.
class BuildFolder {
public:
    explicit BuildFolder(const fs::path& output)
    {
        // A bare output name has no parent path and is built in the current folder. Staying beside
        // the output keeps both on one file system in the usual case, which rename needs.
        const fs::path parent = output.has_parent_path() ? output.parent_path() : fs::path(".");
        fs::create_directories(parent);
        RemoveStaleBuildFolders(parent, output);
        // mkdtemp overwrites the X's in this string, which is therefore the real path afterwards.
        std::string pattern = (parent / ("." + output.filename().string() + ".building-XXXXXX")).string();
        if (!mkdtemp(pattern.data()))
            throw std::system_error(
                errno, std::generic_category(), "cannot create a build folder beside " + output.string());
        m_path = pattern;
        // The lock lives as long as this descriptor, so it stays open until the destructor.
        // O_CLOEXEC keeps a program started meanwhile from inheriting it and holding the lock
        // longer.
        m_lock = ::open(m_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (m_lock >= 0)
            ::flock(m_lock, LOCK_EX);
    }
    // An empty path means that the folder was moved to the output and must stay. After an exchange
    // the path names the earlier release, which is deleted here. The error code overload is used
    // because a destructor must not throw.
    ~BuildFolder()
    {
        std::error_code ignored;
        if (!m_path.empty())
            fs::remove_all(m_path, ignored);
        if (m_lock >= 0)
            ::close(m_lock);
    }
    // A copy would delete the same folder and close the same descriptor a second time.
    BuildFolder(const BuildFolder&) = delete;
    BuildFolder& operator=(const BuildFolder&) = delete;

    const fs::path& path() const { return m_path; }

    // Puts the finished release at `output`. An earlier release there is exchanged with it in
    // one step and then removed with this folder.
    void MoveInto(const fs::path& output)
    {
        // Done before the move, so that the release has its final modes from the moment it
        // appears.
        MakeReadableByEveryone(m_path);
        // Succeeds when the output does not exist or is an empty folder. Clearing the path tells
        // the destructor that nothing is left to delete.
        if (::rename(m_path.c_str(), output.c_str()) == 0) {
            m_path.clear();
            return;
        }
        // These are the codes rename gives for a folder that is not empty. The exchange swaps the
        // two names at once, so there is no moment without a release at the output. If it fails
        // too, errno below is that of the exchange.
        if ((errno == ENOTEMPTY || errno == EEXIST) &&
            ::renameat2(AT_FDCWD, m_path.c_str(), AT_FDCWD, output.c_str(), RENAME_EXCHANGE) == 0)
            return; // m_path now holds the earlier release
        throw std::system_error(errno, std::generic_category(), "cannot move the release into " + output.string());
    }

private:
    fs::path m_path;
    int m_lock = -1; // open on m_path, locked while the build runs
};

// What the checks have loaded and chosen, handed on to the build. Module files are thus read once,
// and the pack holds the very text that was checked.
struct CheckedInput {
    std::vector<LuaModuleSource> modules;
    std::vector<PreviousRelease> previousReleases;
    ManifestSettings manifest;
};

// A signed release follows the newest earlier release given that has a manifest, unless the
// settings name one: the earlier releases given for patches may include unsigned ones.
ManifestSettings ManifestFollowing(
    const ManifestSettings& given, const std::vector<PreviousRelease>& previous, EngineHost::Platform platform)
{
    ManifestSettings settings = given;
    if (settings.previousRelease)
        return settings;
    const std::string manifestName = GameAsset::ManifestFileName(TitlePlatformName(platform));
    // The first match wins, so the list has to come newest first. If none has a manifest, the
    // setting stays unset.
    for (const PreviousRelease& release : previous) {
        std::error_code error;
        if (fs::exists(release.root / "content" / manifestName, error)) {
            settings.previousRelease = release.root;
            break;
        }
    }
    return settings;
}

// Runs the steps that can refuse the input before anything is written. Several calls below drop
// their result, as they are made for the exception they may throw. `names` is a layout on the
// final output folder and serves for the relative paths in it.
CheckedInput CheckInput(const ReleaseDescription& description, const ReleaseLayout& names)
{
    if (description.platform != EngineHost::Platform::Android && description.platform != EngineHost::Platform::IPhone)
        throw std::invalid_argument("a release is made for an Android or an iOS device");
    if (!description.contentFolder.empty()) {
        VersionListOfFolder(description.contentFolder); // refuses names the list cannot hold
        for (const fs::path& generated : {names.versionList, names.manifest, names.manifestSignature, names.codePack,
                 names.codePackSignature, names.scenePackage, names.scenePackageSignature}) {
            // An unsigned release leaves the manifest and signature paths empty.
            if (generated.empty())
                continue;
            // Carries the path over to the author's folder: "out/content/android/gcode.pak"
            // becomes "android/gcode.pak" below the content folder.
            const fs::path authored = description.contentFolder / generated.lexically_relative(names.contentFolder);
            std::error_code error;
            // symlink_status does not follow links, so a link whose target is missing counts as an
            // existing file as well.
            if (fs::exists(fs::symlink_status(authored, error)))
                throw ReleaseInputError(authored, "the release writes this file itself; remove it from the content");
        }
        if (!description.patches.previousReleases.empty()) {
            for (const fs::path& generated : {fs::path(Tessera::Delta::kPatchFolder),
                     fs::path(Tessera::Delta::PatchIndexFileName(TitlePlatformName(description.platform)))}) {
                std::error_code error;
                if (fs::exists(fs::symlink_status(description.contentFolder / generated, error)))
                    throw ReleaseInputError(description.contentFolder / generated,
                        "a release with patches writes this itself; remove it from the content");
            }
        }
    }
    CheckedInput checked;
    // This order is the load order: modules from files come first, then those given as text. Two
    // files and one text are later numbered 100, 101 and 102.
    for (const fs::path& file : description.luaModuleFiles)
        checked.modules.push_back(ReadLuaModule(file));
    for (const LuaModuleSource& module : description.luaModules) {
        CheckLuaModule(module);
        checked.modules.push_back(module);
    }
    checked.previousReleases = FindPreviousReleases(description.patches.previousReleases, description.platform);
    checked.manifest = ManifestFollowing(description.manifest, checked.previousReleases, description.platform);
    if (description.signingKeyPem) {
        SignDetached({}, *description.signingKeyPem); // a key that cannot sign is refused up front
        // Asked here for its refusal; Build asks again for the number it uses, once the build time
        // is fixed.
        ChosenReleaseNumber(checked.manifest, TitlePlatformName(description.platform));
    }
    // Both texts are made again later. A web path with a scheme, for example, fails here and not
    // after the content has been copied.
    UpdateInfoAnswerText(description.updateInfo);
    LaunchConfigurationXml(description.launchConfiguration);
    return checked;
}

} // namespace

std::string PlatformFolderName(EngineHost::Platform platform)
{
    return platform == EngineHost::Platform::IPhone ? "ios" : "android";
}

// Spelled differently from the folder name: "Android" goes into the names of the version list,
// manifest and patch index, "android" is the folder in the content. The two are not
// interchangeable on a case-sensitive file system.
std::string TitlePlatformName(EngineHost::Platform platform)
{
    return platform == EngineHost::Platform::IPhone ? "ios" : "Android";
}

// Build calls this with the same options for two roots, the build folder to write in and the
// output folder to check and report, so both layouts agree below the root. Paths of parts that are
// not asked for stay empty, which CheckInput relies on.
ReleaseLayout ReleaseLayout::Of(const fs::path& root, EngineHost::Platform platform, bool signedPack, bool withApp)
{
    ReleaseLayout layout;
    layout.root = root;
    layout.updateInfoAnswer = root / kUpdateInfoFile;
    layout.contentFolder = root / "content";
    layout.versionList = layout.contentFolder / VersionListFileName(TitlePlatformName(platform));
    if (signedPack) {
        layout.manifest = layout.contentFolder / GameAsset::ManifestFileName(TitlePlatformName(platform));
        // The suffix is appended to the whole name, not put in place of the extension, as in
        // "gamemain.zip.sig" further down.
        layout.manifestSignature = layout.manifest.string() + kSignatureSuffix;
    }
    const fs::path platformFolder = layout.contentFolder / PlatformFolderName(platform);
    layout.codePack = platformFolder / "gcode.pak";
    if (signedPack)
        layout.codePackSignature = platformFolder / (std::string("gcode.pak") + kSignatureSuffix);
    layout.scenePackage = platformFolder / "scene" / "gamemain.zip";
    if (signedPack)
        layout.scenePackageSignature = layout.scenePackage.string() + kSignatureSuffix;
    if (withApp) {
        layout.deviceRoot = root / "device";
        layout.appPackage = platform == EngineHost::Platform::IPhone
            ? EngineHost::DeviceProfile::IOS(layout.deviceRoot).dataPath
            : EngineHost::DeviceProfile::Android(layout.deviceRoot).dataPath;
    }
    return layout;
}

ReleaseLayout ReleaseBuilder::Build(const ReleaseDescription& description, const fs::path& outputFolder)
{
    const auto stopIfAsked = [&] {
        if (description.stopRequested && description.stopRequested())
            throw ReleaseBuildStopped();
    };
    // Each reported step is also a point where the build can be stopped, and the stop is checked
    // before the step is announced.
    const auto report = [&](const std::string& step) {
        stopIfAsked();
        if (description.progress)
            description.progress(step);
    };
    const bool signedPack = description.signingKeyPem.has_value();
    report("checking the input");
    const CheckedInput input = CheckInput(
        description, ReleaseLayout::Of(outputFolder, description.platform, signedPack, description.buildAppPackage));

    // Made after the checks, so that refused input leaves no folder behind. From here on, leaving
    // by an exception deletes it.
    BuildFolder building(outputFolder);
    const ReleaseLayout work =
        ReleaseLayout::Of(building.path(), description.platform, signedPack, description.buildAppPackage);

    fs::create_directories(work.contentFolder);
    report("copying the content");
    if (!description.contentFolder.empty())
        fs::copy(description.contentFolder, work.contentFolder, fs::copy_options::recursive);

    const auto entries = NumberCodePackEntries(description.metadataImages, input.modules);
    report(fmt::format("code pack: {} entries{}", entries.size(), signedPack ? ", signed" : ""));
    const auto pack = WriteCodePack(entries, description.scramble);
    WriteWholeFile(work.codePack, pack);
    // The signature covers the scrambled bytes exactly as they are in the file.
    if (signedPack)
        WriteWholeFile(work.codePackSignature, SignDetached(pack, *description.signingKeyPem));
    report(fmt::format("scene package: {} scenes", description.scenes.size()));
    fs::create_directories(work.scenePackage.parent_path());
    WriteScenePackage(work.scenePackage, description.scenes);
    // Without scenes there is no package (an empty archive is no file), and nothing to sign.
    if (signedPack && fs::exists(work.scenePackage))
        WriteWholeFile(
            work.scenePackageSignature, SignDetached(ReadWholeFile(work.scenePackage), *description.signingKeyPem));

    const std::string listName = work.versionList.filename().string();
    // Taken once the packs and their signatures are in the content folder, so that they can be
    // listed. The manifest is made from this list and written later, so it is not in it.
    const auto versions = VersionListOfFolder(work.contentFolder, {listName});
    report(fmt::format("version list: {} files", versions.size()));
    WriteVersionList(work.versionList, versions);
    if (signedPack) {
        // One build time for the number and the expiry.
        ManifestSettings settings = input.manifest;
        // A build time given in the settings is kept; otherwise the current time is fixed once, in
        // seconds since the epoch.
        if (!settings.buildTime)
            settings.buildTime =
                std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                    .count();
        const auto manifest = ManifestOfFolder(work.contentFolder, versions,
            ChosenReleaseNumber(settings, TitlePlatformName(description.platform)), ManifestExpiry(settings));
        report(fmt::format(
            "manifest: release {}, expires {}", manifest.releaseNumber, GameAsset::UtcTimeText(manifest.expiresAt)));
        // Encoded once, so that the signature covers the same bytes as the file.
        const std::string text = GameAsset::EncodeReleaseManifest(manifest);
        WriteWholeFile(work.manifest, text);
        WriteWholeFile(work.manifestSignature,
            SignDetached(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
                *description.signingKeyPem));
    }
    WriteWholeFile(work.updateInfoAnswer, UpdateInfoAnswerText(description.updateInfo));

    if (description.buildAppPackage) {
        report("app package");
        // The common area is the content folder as it stands now, with the packs, version list
        // and, for a signed release, the manifest.
        AppPackageInput app{.commonArea = work.contentFolder,
            .launchConfiguration = LaunchConfigurationXml(description.launchConfiguration),
            .splashPicture = description.splashPicture,
            .splashMovie = description.splashMovie,
            .backgrounds = description.backgrounds};
        if (description.platform == EngineHost::Platform::IPhone) {
            // Present but empty, which differs from the unset value that would mean no list at
            // all.
            app.assetsVersionList = GameAsset::VersionDictionary{};
            WriteIosDataFolder(EngineHost::DeviceProfile::IOS(work.deviceRoot), app);
        } else {
            WriteAndroidAppPackage(work.appPackage, app);
        }
    }

    // After the app package and the version list, neither of which holds the patches.
    const fs::path patchIndexName = Tessera::Delta::PatchIndexFileName(TitlePlatformName(description.platform));
    if (!input.previousReleases.empty()) {
        report(fmt::format("patches from {} earlier release(s)", input.previousReleases.size()));
        const auto index = WriteReleasePatches(work.contentFolder, versions, input.previousReleases,
            description.patches, description.progress, description.stopRequested);
        WriteWholeFile(work.contentFolder / patchIndexName, Tessera::Delta::PatchIndexText(index));
    }

    // The last point at which a stop leaves the output untouched. After the move the progress
    // callback is called directly, since `report` could throw for a release that is already in
    // place.
    stopIfAsked();
    building.MoveInto(outputFolder);
    if (description.progress)
        description.progress("release in place: " + outputFolder.string()); // done: too late to stop
    // The paths in `work` lead into the build folder, whose name no longer holds this release, so
    // the caller gets a layout on the output folder.
    ReleaseLayout layout =
        ReleaseLayout::Of(outputFolder, description.platform, signedPack, description.buildAppPackage);
    if (!input.previousReleases.empty())
        layout.patchIndex = layout.contentFolder / patchIndexName;
    return layout;
}

} // namespace PreUpdateTools
