#pragma once

#include "engine/Device.h"
#include "storage/BundleInfo.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace PreUpdateTools {

// What an app ships besides its compiled code. Empty parts are left out.
struct AppPackageInput {
    // The common area as the app packages it (content files and their version list): on Android
    // the packaged resource archive, on iOS the common data folder.
    std::filesystem::path commonArea;
    std::string launchConfiguration; // gcode.xml at the packaged folder's root
    std::vector<std::uint8_t> splashPicture; // flash/1.png
    std::vector<std::uint8_t> splashMovie; // flash/1.mp4
    std::map<std::string, std::vector<std::uint8_t>> backgrounds; // file name → bytes, common "backgrounds/"
    std::optional<GameAsset::VersionDictionary> assetsVersionList; // iOS: the assets area's list
};

// Entry names inside an Android app package.
inline constexpr const char* kPackagedResourceArchive = "assets/android0.zip";
inline constexpr const char* kPackagedCommonPrefix = "assets/common/";

// An Android app package (a zip): assets/gcode.xml, assets/flash/1.png and 1.mp4,
// assets/android0.zip holding the common area below "common/" (unpacking it into the cache root
// gives the cache's common area), and the backgrounds below assets/common/backgrounds/.
// Throws ReleaseInputError for a common area that is not a folder or a background name that is
// not a plain file name, std::runtime_error when the package cannot be written.
void WriteAndroidAppPackage(const std::filesystem::path& packageFile, const AppPackageInput& input);

// The data folders of an iOS device as `device` lays them out: gcode.xml and flash/ in the
// packaged folder; the common area, its FileVersionios.json and the backgrounds in the data
// path's common folder; the assets area's FileVersionios.json in its assets folder. Throws
// ReleaseInputError for a common area without FileVersionios.json or a bad background name.
void WriteIosDataFolder(const EngineHost::DeviceProfile& device, const AppPackageInput& input);

// The data-path folder of the common area and of the assets area on `device`.
std::filesystem::path CommonDataFolder(const EngineHost::DeviceProfile& device);
std::filesystem::path AssetsDataFolder(const EngineHost::DeviceProfile& device);

} // namespace PreUpdateTools
