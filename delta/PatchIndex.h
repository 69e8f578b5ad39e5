#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace Tessera::Delta {

// One patch of a file: what the cached copy must be for it to apply, where it is below the
// content root, and what it turns into.
struct PatchEntry {
    std::uint32_t baseCrc32 = 0;
    std::uint64_t baseSize = 0;
    std::string patch; // below the content root: "patches/..."
    std::uint64_t patchSize = 0;
    std::uint32_t patchCrc32 = 0;
    std::uint32_t targetCrc32 = 0; // the release's file; an entry for another content is stale

    friend bool operator==(const PatchEntry&, const PatchEntry&) = default;
};

// File name (as in the version list) to its patches, one per base.
using PatchIndex = std::map<std::string, std::vector<PatchEntry>>;

// Refusal of an index as a whole: not JSON, not this layout, or an entry that is not safe.
class PatchIndexError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The largest index a launch reads, and the largest patch an entry may name.
inline constexpr std::size_t kLargestPatchIndex = 16u << 20;
inline constexpr std::uint64_t kLargestPatch = 4ull << 30;

// The folder below the content root that holds the patches.
inline constexpr std::string_view kPatchFolder = "patches";

// "Patches" + title platform name + ".json", beside the version list.
std::string PatchIndexFileName(std::string_view titlePlatformName);

// Where the patch from `baseCrc32` to `targetCrc32` of `name` lives below the content root:
// "patches/<name>/<base>-<target>.zst", the CRCs in 8 lower-case hex digits, so that the patches
// of several releases sit side by side.
std::string PatchPath(std::string_view name, std::uint32_t baseCrc32, std::uint32_t targetCrc32);

// The index's text: {"format":1,"files":{name:[{"baseCrc32",...}]}}, names in order.
std::string PatchIndexText(const PatchIndex& index);

// Reads an index. Every entry must be whole and in range, its patch path below "patches/" with
// no empty, "." or ".." element, backslash or control character, and no name may have two
// entries for one base. Throws PatchIndexError naming the first fault.
PatchIndex ParsePatchIndex(std::span<const std::uint8_t> bytes);

} // namespace Tessera::Delta

namespace Tessera::Delta {

// The patch of `index` that turns a cached copy of `name` (`baseCrc32`, `baseSize`) into the
// release's `targetCrc32`; null when there is none and the whole file is fetched.
const PatchEntry* FindPatch(const PatchIndex& index, const std::string& name, std::uint32_t baseCrc32,
    std::uint64_t baseSize, std::uint32_t targetCrc32);

} // namespace Tessera::Delta
