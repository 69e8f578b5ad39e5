#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace HostTests {

struct ListEntry {
    std::string name;
    std::uint32_t crc = 0;
    std::uint32_t size = 0;
};

// A version list file image written byte by byte from its layout: "GCODEDATA", the entry count
// (16-bit little-endian), then every entry (name length, name, crc, size; little-endian)
// XORed with `keyByte`.
inline std::vector<std::uint8_t> VersionListBytes(
    const std::vector<ListEntry>& entries, std::uint8_t keyByte, std::uint16_t count)
{
    std::vector<std::uint8_t> image{'G', 'C', 'O', 'D', 'E', 'D', 'A', 'T', 'A'};
    image.push_back(static_cast<std::uint8_t>(count & 0xFF));
    image.push_back(static_cast<std::uint8_t>(count >> 8));
    for (const auto& entry : entries) {
        image.push_back(static_cast<std::uint8_t>(entry.name.size()) ^ keyByte);
        for (char c : entry.name)
            image.push_back(static_cast<std::uint8_t>(c) ^ keyByte);
        for (std::uint32_t value : {entry.crc, entry.size}) {
            for (int shift = 0; shift < 32; shift += 8)
                image.push_back(static_cast<std::uint8_t>(value >> shift) ^ keyByte);
        }
    }
    return image;
}

inline std::vector<std::uint8_t> VersionListBytes(const std::vector<ListEntry>& entries, std::uint8_t keyByte)
{
    return VersionListBytes(entries, keyByte, static_cast<std::uint16_t>(entries.size()));
}

} // namespace HostTests
