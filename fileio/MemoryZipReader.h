#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

struct zip;

namespace Tessera::GameAssets {

// A zip archive read from bytes in memory, entry by entry in archive order. The bytes come
// from outside (a downloaded pack), so every entry read is bounded by the data the entry
// really inflates to, never by the size it declares. Throws PackReadError. One thread at a time.
class MemoryZipReader {
public:
    // Largest entry inflated into memory.
    static constexpr std::uint64_t kMaximumEntryBytes = 256ull << 20;

    struct Entry {
        std::string name; // full name as stored; folders end with "/"
        bool isFile = false;
        std::uint64_t size = 0; // declared uncompressed size
    };

    // `archive` must stay alive and unchanged while the reader lives.
    explicit MemoryZipReader(std::span<const std::uint8_t> archive);
    ~MemoryZipReader();
    MemoryZipReader(const MemoryZipReader&) = delete;
    MemoryZipReader& operator=(const MemoryZipReader&) = delete;

    std::uint64_t EntryCount() const;
    Entry EntryAt(std::uint64_t index) const;
    // The whole content of a file entry.
    std::vector<std::uint8_t> Read(std::uint64_t index) const;

private:
    zip* m_archive = nullptr;
    std::size_t m_archiveBytes = 0;
};

} // namespace Tessera::GameAssets
