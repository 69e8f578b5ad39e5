#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace PreUpdateTools {

// How a pack is scrambled: the body's first `xorLength` bytes are XORed with `xorKey`, and the
// first `swapLength` bytes take part in the swap, which exchanges body bytes 0 and
// min(swapLength, body length) / 2.
struct PackScramble {
    std::uint16_t xorLength = 0;
    std::uint8_t xorKey = 0;
    std::uint16_t swapLength = 0;
};

// The plain body of a pack: the zip archive followed by the little-endian entry count.
std::vector<std::uint8_t> PackBody(std::span<const std::uint8_t> zipArchive, std::uint16_t entryCount);

// A pack file in the scrambled layout whose reader yields `zipArchive` and `entryCount`: the
// exact inverse of the reader (swap first, then XOR; both steps undo themselves).
std::vector<std::uint8_t> WriteScrambledPack(
    std::span<const std::uint8_t> zipArchive, std::uint16_t entryCount, const PackScramble& scramble);

// The same from a plain body, for bodies that are not zip archives.
std::vector<std::uint8_t> ScrambleBody(std::vector<std::uint8_t> body, const PackScramble& scramble);

} // namespace PreUpdateTools
