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
    // Reads the file's bytes from `offset` into `into` through the system rather than the
    // mapping (no page of it becomes the process's memory); returns how many (0 at the end).
    // Throws std::system_error.
    std::size_t Read(std::uint64_t offset, std::span<std::uint8_t> into) const;
    // Drops the mapped pages before `end` from the process's memory; the page cache keeps them,
    // so reading them again costs a page fault, not a disk read.
    void Release(std::size_t end);

private:
    int m_descriptor = -1; // the mapped file, for Read
    const std::uint8_t* m_data = nullptr;
    std::size_t m_size = 0;
    std::size_t m_released = 0; // pages before this were dropped
};

} // namespace Tessera::Delta
