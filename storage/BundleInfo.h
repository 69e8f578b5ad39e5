#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace GameAsset {

// One entry of a version list: a downloadable file, its content checksum and its size.
struct BundleInfo {
    std::uint32_t size = 0; // bytes
    std::uint32_t crc = 0; // equal crc for the same name means the same content
    std::string name; // path below the content root, "/" separators, ASCII

    friend bool operator==(const BundleInfo&, const BundleInfo&) = default;
};

// A version list in memory: entry name (exact, case-sensitive) to its entry. Ordered, so that a
// written list is the same file for the same content.
using VersionDictionary = std::map<std::string, BundleInfo>;

} // namespace GameAsset
