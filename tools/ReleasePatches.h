#pragma once

#include "delta/PatchIndex.h"
#include "delta/PatchSettings.h"
#include "engine/Device.h"
#include "storage/BundleInfo.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace PreUpdateTools {

// How a release makes patches from the releases before it.
struct PatchPublishing {
    // Earlier release folders, or folders holding several (taken newest name first); empty: no
    // patches and no index, the release as before.
    std::vector<std::filesystem::path> previousReleases;
    Tessera::Delta::PatchMakeSettings settings;
    // A patch is kept only when smaller than this fraction of the whole file.
    double largestFraction = 0.5;
    unsigned threads = 0; // patches made at once; 0: one per core
};

// An earlier release as found on disk: its folder and its version list.
struct PreviousRelease {
    std::filesystem::path root;
    GameAsset::VersionDictionary versions;
};

// The releases `folders` name, in their order: a folder with content/<version list> is one; any
// other folder contributes the releases directly inside it, newest (greatest) name first.
// Throws ReleaseInputError for a folder that is neither, or a list that does not read.
std::vector<PreviousRelease> FindPreviousReleases(
    const std::vector<std::filesystem::path>& folders, EngineHost::Platform platform);

// Writes below `contentFolder` a patch for every file of `versions` whose name an earlier
// release holds with another CRC-32 (one per distinct base), keeping those smaller than the set
// fraction, and returns their index (which the caller writes). An earlier file that does not
// match its release's list is refused with ReleaseInputError. `progress` gets one line per
// patch kept or dropped and may be empty; `stopRequested`, asked between patches, throws
// ReleaseBuildStopped.
Tessera::Delta::PatchIndex WriteReleasePatches(const std::filesystem::path& contentFolder,
    const GameAsset::VersionDictionary& versions, const std::vector<PreviousRelease>& previous,
    const PatchPublishing& publishing, const std::function<void(const std::string&)>& progress,
    const std::function<bool()>& stopRequested);

// What a phone holding `local` fetches of one file of the release `server`: the patch when the
// index has one for its copy, else the whole file.
struct FetchedFile {
    std::string name;
    std::uint64_t wholeBytes = 0;
    std::optional<Tessera::Delta::PatchEntry> patch;

    std::uint64_t bytes() const { return patch ? patch->patchSize : wholeBytes; }
};

FetchedFile FetchOf(const GameAsset::BundleInfo& server, const std::optional<GameAsset::BundleInfo>& local,
    const Tessera::Delta::PatchIndex& index);

} // namespace PreUpdateTools
