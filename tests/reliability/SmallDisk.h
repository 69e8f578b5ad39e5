#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace ReliabilityTest {

// A small tmpfs of the test's own, mounted in a private mount namespace so that nothing outside
// the test process sees it. Needs root (CI runs as root); elsewhere `unavailable()` says why and
// the tests skip. The namespace is entered once per process, before any thread starts.
class SmallDisk {
public:
    // Mounts a fresh tmpfs of `bytes` at a new temporary folder, or at `at` (made when missing;
    // removed with the disk).
    explicit SmallDisk(std::uint64_t bytes, std::filesystem::path at = {});
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    // Empty when the disk is there; otherwise the reason it could not be made.
    static const std::string& unavailable();

    const std::filesystem::path& path() const { return m_path; }
    std::uint64_t freeBytes() const;
    // Writes a filler file so that about `bytes` stay free.
    void LeaveFree(std::uint64_t bytes) const;

private:
    std::filesystem::path m_path;
    bool m_mounted = false;
};

} // namespace ReliabilityTest
