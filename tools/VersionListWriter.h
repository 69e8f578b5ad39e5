#pragma once

#include "storage/BundleInfo.h"

#include <cstdint>
#include <filesystem>
#include <set>
#include <span>
#include <string>
#include <string_view>

namespace PreUpdateTools {

// CRC-32 of zlib (the IEEE polynomial), the checksum a version list carries for each file.
std::uint32_t Crc32(std::span<const std::uint8_t> bytes);
// The same over a file's bytes, read in pieces. Throws std::system_error when it cannot be read.
std::uint32_t Crc32OfFile(const std::filesystem::path& file);

// Why `name` cannot be a version-list entry that the launcher saves below its cache, or the
// empty text when it can: printable ASCII, "/" separators, no empty, "." or ".." element, no
// backslash, not absolute, and no longer than the list's length byte allows.
std::string VersionListNameProblem(std::string_view name);

// One entry per file below `folder` (links to files are followed): the path relative to the
// folder with "/" separators, the CRC-32 of its bytes and its size. Names in `excluded`
// (relative, "/" separators) are left out, such as the list itself when it lives in the folder.
// Throws ReleaseInputError naming the offending path for a missing folder, a name the list
// cannot hold, anything that is neither a file nor a folder, a file of 4 GiB or more, and more
// entries than the list's count can hold.
GameAsset::VersionDictionary VersionListOfFolder(
    const std::filesystem::path& folder, const std::set<std::string>& excluded = {});

// Writes `versions` at `file` in the version-list layout with the launcher's key (or `keyByte`),
// beside the target first and renamed over it, so a reader never sees half a list.
void WriteVersionList(const std::filesystem::path& file, const GameAsset::VersionDictionary& versions);
void WriteVersionList(
    const std::filesystem::path& file, const GameAsset::VersionDictionary& versions, std::uint8_t keyByte);

// The version-list file name of a platform: "FileVersion" + title name + ".json".
std::string VersionListFileName(std::string_view titlePlatformName);

} // namespace PreUpdateTools
