#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace TestSupport {

// One entry of a zip built by a test. A name ending in "/" is a folder.
struct ZipEntry {
    std::string name;
    std::string content;
    bool stored = false; // true: kept uncompressed; false: deflated
};

// Writes a zip archive with `entries`, in order, at `path` (libzip).
void WriteZip(const std::filesystem::path& path, const std::vector<ZipEntry>& entries);
// Writes a zip archive at `path` holding one deflated entry `name` of `bytes` zero bytes, taken
// from a sparse file, so that neither memory nor the disk ever holds them: a large entry that
// takes a while to read.
void WriteZipOfZeros(const std::filesystem::path& path, const std::string& name, std::uint64_t bytes);
// The bytes of such an archive.
std::vector<std::uint8_t> ZipBytes(const std::vector<ZipEntry>& entries);
// A damaged archive whose directory lists `names`, every one pointing at the same stored data:
// the data of `entry`, written once under the entry's own name.
std::vector<std::uint8_t> OverlappingZipBytes(const ZipEntry& entry, const std::vector<std::string>& names);

} // namespace TestSupport
