#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace PreUpdateTools {

// One entry of an archive being written. A name ending in "/" is a folder. The content is
// either `bytes` or, when `sourceFile` is set, that file's bytes (read when the archive is
// finished, so large trees are never held in memory).
struct ZipFileEntry {
    std::string name;
    std::vector<std::uint8_t> bytes;
    std::filesystem::path sourceFile;
    bool stored = false; // true: kept uncompressed; false: deflated
};

// Entries with text content, for small archives written by hand.
ZipFileEntry TextEntry(std::string name, std::string_view text);

// The archive holds the entries in the given order. Both throw std::runtime_error when libzip
// refuses an entry or cannot write; WriteZipArchive leaves no file behind then.
void WriteZipArchive(const std::filesystem::path& file, std::span<const ZipFileEntry> entries);
std::vector<std::uint8_t> ZipArchiveBytes(std::span<const ZipFileEntry> entries);

// Entries for every file below `folder`, named by their path relative to it with "/"
// separators, each prefixed by `prefix` ("common/" gives "common/backgrounds/a.png"). Sorted by
// name, so that the same tree gives the same archive.
std::vector<ZipFileEntry> FolderEntries(const std::filesystem::path& folder, const std::string& prefix);

} // namespace PreUpdateTools
