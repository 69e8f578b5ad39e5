#pragma once

#include "storage/BundleInfo.h"
#include "storage/ReleaseManifest.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace PreUpdateTools {

// How a signed release numbers and dates its manifest.
struct ManifestSettings {
    // Given: used as it is. Otherwise one more than the previous release's, else the build time
    // in seconds since 1970.
    std::optional<std::uint64_t> releaseNumber;
    // The folder of the release this one follows (its content/Manifest<Title>.json is read).
    std::optional<std::filesystem::path> previousRelease;
    // Days from the build time until a device no longer takes the manifest; at least 1.
    std::int64_t expiresDays = 30;
    // Seconds since 1970; empty: now.
    std::optional<std::int64_t> buildTime;
};

// The release number of the manifest `titlePlatformName` of the release folder `release`.
// Throws ReleaseInputError when it has none or it does not read.
std::uint64_t ReleaseNumberOf(const std::filesystem::path& release, const std::string& titlePlatformName);

// The release number the settings give. Throws ReleaseInputError for a given number that does
// not follow the previous release, or a previous release without a manifest.
std::uint64_t ChosenReleaseNumber(const ManifestSettings& settings, const std::string& titlePlatformName);

// Seconds since 1970 at which a manifest built with `settings` expires.
std::int64_t ManifestExpiry(const ManifestSettings& settings);

// The manifest of the files `list` names below `contentFolder`: each one's size and CRC-32 as
// listed, and the SHA-256 of its bytes. Throws ReleaseInputError for a file whose length is not
// the listed one (changed since the list was made) or that cannot be read.
GameAsset::ReleaseManifest ManifestOfFolder(const std::filesystem::path& contentFolder,
    const GameAsset::VersionDictionary& list, std::uint64_t releaseNumber, std::int64_t expiresAt);

} // namespace PreUpdateTools
