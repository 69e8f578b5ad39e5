#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace TestSupport {

// One entry of a zip built in memory: a file with content, or a folder (name ending in "/").
struct ZipEntry {
    std::string name;
    std::string content;
};

// A zip archive with `entries` in the given order, built in memory with libzip (deflated).
// Throws std::runtime_error when libzip refuses.
std::vector<std::uint8_t> ZipBytes(const std::vector<ZipEntry>& entries);

} // namespace TestSupport
