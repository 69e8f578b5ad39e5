#pragma once

#include "launcher/CodePackSignature.h"
#include "storage/BundleInfo.h"
#include "storage/ReleaseManifest.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

namespace GamePreUpdate {

// What the release manifest of an update came to: the manifest when it was accepted, else why
// it was refused.
struct ManifestVerdict {
    std::shared_ptr<const GameAsset::ReleaseManifest> accepted;
    std::string refusal;
    // Set when the manifest was accepted but its release number could not be stored.
    std::string warning;
};

// The inputs of the decision, gathered on the main thread and handed to a worker.
struct ManifestEvidence {
    std::vector<std::uint8_t> manifest;
    std::vector<std::uint8_t> signature;
    std::array<std::uint8_t, kEd25519PublicKeyBytes> publicKey{};
    std::size_t maximumEntries = 0;
    // Seconds since 1970 on the device's clock.
    std::int64_t now = 0;
    // Where the highest release number this device accepted is kept.
    std::filesystem::path acceptedReleaseFile;
};

// Checks the manifest against its signature, the server list (every entry the same), the
// highest release this device accepted (never lower) and the clock (not expired); an accepted
// release number higher than the kept one is then stored durably (written beside, flushed,
// renamed over, folder flushed). Worker thread: the signature and the comparison grow with the
// list.
ManifestVerdict CheckReleaseManifest(const ManifestEvidence& evidence, const GameAsset::VersionDictionary& serverList);

// The highest release number kept in `file`; 0 when there is none. A file that does not hold a
// number counts as none, with `warning` saying so.
std::uint64_t ReadAcceptedReleaseNumber(const std::filesystem::path& file, std::string& warning);

} // namespace GamePreUpdate
