#pragma once

#include "storage/BundleInfo.h"

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace GameAsset {

// The version-list file image: the magic "GCODEDATA", a 16-bit little-endian entry count, then
// the entries back to back (name length byte, ASCII name, crc, size; numbers 32-bit
// little-endian), every body byte XORed with the key byte. The magic and the count stay plain.
//
// The key is a parameter so that tools can read and write lists of another build; the launcher
// uses Utility::XORKey (Utility::ReadFileVersion / WriteFileVersion).

inline constexpr std::array<std::uint8_t, 9> kFileVersionMagic{'G', 'C', 'O', 'D', 'E', 'D', 'A', 'T', 'A'};
inline constexpr std::size_t kFileVersionMaxEntries = 0xFFFF;
inline constexpr std::size_t kFileVersionMaxNameBytes = 0xFF;

// Parses a whole file image, descrambling its body in place (the buffer no longer holds the file
// image afterwards). The magic is not compared. Raises std::out_of_range when the buffer is
// shorter than the header or ends inside or before an announced entry, std::invalid_argument
// when a name occurs twice. Bytes after the last announced entry are ignored.
VersionDictionary DecodeFileVersion(std::span<std::uint8_t> buffer, std::uint8_t keyByte);

// The file image of `versions`, entries in dictionary order, each stored under its key. A
// character outside ASCII is stored as "?". Raises std::length_error for more than 65535 entries
// or a name longer than 255 bytes, and std::invalid_argument when two names become the same
// stored name: the format cannot hold such a list, and a wrong file is worse than none.
std::vector<std::uint8_t> EncodeFileVersion(const VersionDictionary& versions, std::uint8_t keyByte);

} // namespace GameAsset
