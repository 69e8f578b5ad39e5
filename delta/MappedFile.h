#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>

namespace Tessera::Delta {

// A whole file mapped read-only, so that a base of tens of megabytes costs page cache rather
// than a heap copy. An empty file maps to an empty span.
class MappedFile {
public:
    // Throws std::system_error when the file cannot be opened, inspected or mapped.
    explicit MappedFile(const std::filesystem::path& path);
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    std::span<const std::uint8_t> bytes() const { return {m_data, m_size}; }

private:
    const std::uint8_t* m_data = nullptr;
    std::size_t m_size = 0;
};

} // namespace Tessera::Delta
