/*
 * Turns device options into a folder tree ready for a launch and the profile that describes it.
 * PrepareDevice makes the root, picks the platform's profile, makes the writable folder, calls the
 * caller's hook, then installs the given package or checks for one installed earlier, and finally
 * tries out the writable folder. The helpers report problems as UsageError with the option and
 * path concerned, so an unusable device is refused before a launch begins.
 */
#include "host/DeviceSetup.h"

#include "host/Console.h"

#include "engine/zip/ZipArchive.h"

#include <fmt/format.h>

#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace PreUpdateHost {

namespace {

namespace fs = std::filesystem;
using EngineHost::DeviceProfile;
using EngineHost::Platform;

// Compares the files themselves, not the spelling, so a link and its target are the same. A path
// that does not exist gives an error and thus false, which is what a first installation needs.
bool SamePath(const fs::path& a, const fs::path& b)
{
    std::error_code error;
    return fs::equivalent(a, b, error);
}

// An Android package is a zip archive; anything else would only fail inside the launch.
void CheckAndroidPackage(const std::string& package, const std::string& given)
{
    // Opening is the whole test; the archive is dropped at once. `given` is how the message names
    // the package, which may come from the option or from the device folder.
    try {
        (void)EngineHost::ZipArchive::OpenFile(package);
    } catch (const EngineHost::ZipArchiveError& error) {
        throw UsageError(fmt::format("{}: not an Android package (a zip archive): {}", given, error.what()));
    }
}

void InstallPackageFile(const fs::path& package, const fs::path& target)
{
    std::error_code error;
    if (!fs::is_regular_file(package, error))
        throw UsageError(
            fmt::format("--package {}: not a file (an Android package is one zip file)", package.string()));
    // Checked before the copy, so a file that is no package never replaces one that is installed.
    CheckAndroidPackage(package.string(), "--package " + package.string());
    // Copying a file onto itself is an error, so naming the installed package counts as already
    // done.
    if (SamePath(package, target))
        return;
    fs::copy_file(package, target, fs::copy_options::overwrite_existing, error);
    if (error)
        throw UsageError(fmt::format(
            "--package {}: cannot install it as {}: {}", package.string(), target.string(), error.message()));
}

void InstallDataFolder(const fs::path& package, const fs::path& target)
{
    std::error_code error;
    if (!fs::is_directory(package, error))
        throw UsageError(fmt::format("--package {}: not a folder (an iOS app's data is a folder)", package.string()));
    // Without this return, the removal below would delete the very folder that is to be installed.
    if (SamePath(package, target))
        return;
    // Links and ".." are resolved before the comparison; the weak form also accepts a target that
    // does not exist yet.
    const fs::path source = fs::weakly_canonical(package);
    const fs::path installed = fs::weakly_canonical(target);
    // Compares whole path components. With the target /d/data, a package at /d/data/new uses up
    // every component of the target and is refused, while /d/database differs in the last one and
    // is accepted.
    const auto [end, unused] = std::mismatch(installed.begin(), installed.end(), source.begin(), source.end());
    if (end == installed.end())
        throw UsageError(fmt::format("--package {}: lies inside the device's data folder {}, which installing replaces",
            package.string(), target.string()));
    // The old folder goes first, so that files the new package lacks do not linger. If removing
    // fails, nothing is copied, and the one check below reports either error.
    fs::remove_all(target, error);
    if (!error)
        fs::copy(package, target, fs::copy_options::recursive | fs::copy_options::copy_symlinks, error);
    if (error)
        throw UsageError(fmt::format(
            "--package {}: cannot install it as {}: {}", package.string(), target.string(), error.message()));
}

// The launch writes its cache, its markers and its log file there; a folder that takes no new
// file would only show up as a stalled launch.
void CheckWritable(const std::string& folder, const fs::path& root)
{
    std::string probe = folder + "/.preupdate-probe-XXXXXX";
    // Creating a real file tests what the launch will need, such as a full or read-only disk,
    // beyond permission bits. mkstemp writes the chosen name into `probe`, which unlink then uses.
    const int descriptor = ::mkstemp(probe.data());
    if (descriptor < 0)
        throw UsageError(fmt::format(
            "--device {}: the writable folder {} takes no new file: {}", root.string(), folder, std::strerror(errno)));
    ::close(descriptor);
    ::unlink(probe.c_str());
}

} // namespace

// Matches exact lower-case names; "Android" or an empty string gives none, which leaves the
// message to the caller.
std::optional<Platform> PlatformFromOption(const std::string& name)
{
    if (name == "android")
        return Platform::Android;
    if (name == "ios")
        return Platform::IPhone;
    if (name == "windows")
        return Platform::WindowsPlayer;
    if (name == "osx")
        return Platform::OSXPlayer;
    if (name == "webgl")
        return Platform::WebGLPlayer;
    if (name == "other")
        return Platform::Other;
    return std::nullopt;
}

DeviceProfile PrepareDevice(const DeviceOptions& options)
{
    std::error_code error;
    // Made absolute, so the paths in the profile do not depend on the working folder.
    const fs::path root = fs::absolute(options.root, error);
    fs::create_directories(root, error);
    if (error || !fs::is_directory(root))
        throw UsageError(fmt::format("--device {}: cannot use it as the device's folder{}{}", options.root.string(),
            error ? ": " : "", error ? error.message() : ""));

    DeviceProfile profile = options.platform == Platform::Android ? DeviceProfile::Android(root)
        : options.platform == Platform::IPhone                    ? DeviceProfile::IOS(root)
                                                                  : DeviceProfile::Desktop(options.platform, root);
    if (options.appIdentifier)
        profile.identifier = *options.appIdentifier;
    if (options.appVersion)
        profile.version = *options.appVersion;
    profile.reachability = options.network;

    fs::create_directories(profile.writableFolder, error);
    if (error)
        throw UsageError(fmt::format("--device {}: cannot make the writable folder {}: {}", options.root.string(),
            profile.writableFolder, error.message()));
    // The hook runs when the writable folder exists but the package has not been touched yet.
    if (options.beforeInstalling)
        options.beforeInstalling(profile.writableFolder);

    if (options.package) {
        if (options.platform == Platform::Android)
            InstallPackageFile(*options.package, profile.dataPath);
        else {
            InstallDataFolder(*options.package, profile.dataPath);
            // The data-path folders of the storage areas are named after the data path plus
            // "!/assets/" on every platform; on iOS that is a folder beside the data folder,
            // which the app's package brings along.
            const fs::path areas = options.package->string() + "!";
            // An absent folder is normal here and simply skips the second installation.
            std::error_code missing;
            if (fs::is_directory(areas, missing))
                InstallDataFolder(areas, profile.dataPath + "!");
        }
    } else if (options.platform == Platform::Android && !fs::is_regular_file(profile.dataPath, error)) {
        // Without --package, an earlier launch must have installed the app. Android needs a file
        // and iOS a folder; the other platforms go on without this check.
        throw UsageError(fmt::format("--device {}: no app package installed ({} is missing); give one with --package",
            options.root.string(), profile.dataPath));
    } else if (options.platform == Platform::IPhone && !fs::is_directory(profile.dataPath, error)) {
        throw UsageError(fmt::format("--device {}: no app data installed ({} is missing); give it with --package",
            options.root.string(), profile.dataPath));
    }

    // A package given now was checked while installing; this covers one left from earlier, which
    // may have been damaged or replaced since.
    if (options.platform == Platform::Android && !options.package)
        CheckAndroidPackage(
            profile.dataPath, "--device " + options.root.string() + ": the installed package " + profile.dataPath);
    CheckWritable(profile.writableFolder, options.root);
    return profile;
}

} // namespace PreUpdateHost
