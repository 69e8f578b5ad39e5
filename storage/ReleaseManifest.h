#pragma once

#include "common/Sha256.h"
#include "storage/BundleInfo.h"

#include <cstdint>
#include <map>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace GameAsset {

// What a release says each file of its server list is, signed by the release's key: a file that
// the content server swaps, an older release served again, or a release that is never replaced
// shows against it.
struct ManifestEntry {
    std::uint32_t size = 0;
    std::uint32_t crc = 0;
    Tessera::Common::Sha256Digest sha256{};

    friend bool operator==(const ManifestEntry&, const ManifestEntry&) = default;
};

struct ReleaseManifest {
    // Grows with every release; a device never goes back to a lower one.
    std::uint64_t releaseNumber = 0;
    // Seconds since 1970-01-01 UTC after which the manifest is no longer taken.
    std::int64_t expiresAt = 0;
    // Every entry of the server list, by name.
    std::map<std::string, ManifestEntry> files;

    friend bool operator==(const ReleaseManifest&, const ReleaseManifest&) = default;
};

// A manifest that does not read: not JSON, a member missing or of the wrong form.
class ReleaseManifestError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// "Manifest" + the platform's title name + ".json", beside the server list; its detached
// signature is that name + ".sig".
std::string ManifestFileName(const std::string& titlePlatformName);

// The manifest as JSON text:
// {"format":1,"release":N,"expires":SECONDS,"files":{"NAME":{"size":N,"crc":N,"sha256":"HEX"}}}
std::string EncodeReleaseManifest(const ReleaseManifest& manifest);
// Throws ReleaseManifestError. Outside input: every member is checked for its form and range,
// and at most `maximumEntries` files are taken.
ReleaseManifest DecodeReleaseManifest(std::span<const std::uint8_t> text, std::size_t maximumEntries);

// Whether `list` names exactly the manifest's files with the same sizes and CRC-32s; otherwise
// `why` names the first entry that differs.
bool ListMatchesManifest(const VersionDictionary& list, const ReleaseManifest& manifest, std::string& why);

// "2027-01-24 10:57:00 UTC".
std::string UtcTimeText(std::int64_t secondsSince1970);

} // namespace GameAsset
