#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

struct zip;

namespace EngineHost {

// A zip archive that cannot be opened or an entry that cannot be read.
class ZipArchiveError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A read-only zip archive opened from a file or from bytes it keeps. Archives come from
// outside (packages, downloads): every entry read is bounded by what the archive can really
// hold, never by a size the archive merely declares. One thread at a time.
class ZipArchive {
public:
    // Largest entry this reader inflates into memory.
    static constexpr std::uint64_t kMaximumEntryBytes = 1ull << 30;

    // Throw ZipArchiveError when the file is missing or not a zip archive.
    static ZipArchive OpenFile(const std::string& path);
    static ZipArchive OpenMemory(std::vector<std::uint8_t> bytes);

    ZipArchive(ZipArchive&& other) noexcept;
    ZipArchive& operator=(ZipArchive&& other) noexcept;
    ZipArchive(const ZipArchive&) = delete;
    ZipArchive& operator=(const ZipArchive&) = delete;
    ~ZipArchive();

    std::size_t EntryCount() const;
    // The entry's name as stored (folders end with "/").
    std::string EntryName(std::size_t index) const;
    // The index of the entry named exactly `name`.
    std::optional<std::size_t> Find(const std::string& name) const;
    // The entry's bytes; throws ZipArchiveError for a damaged, encrypted or oversized entry.
    std::vector<std::uint8_t> Read(std::size_t index) const;

private:
    ZipArchive(zip* archive, std::uint64_t archiveBytes, std::unique_ptr<std::vector<std::uint8_t>> bytes, std::string origin);
    void Close();

    // The buffer a memory archive reads; its address stays put while the archive is open.
    std::unique_ptr<std::vector<std::uint8_t>> m_bytes;
    zip* m_archive = nullptr;
    std::uint64_t m_archiveBytes = 0;
    std::string m_origin; // for error texts: the path, or "memory"
};

} // namespace EngineHost
