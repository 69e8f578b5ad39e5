/*
 * Builds a pack file from a zip archive: PackBody appends the entry count, then ScrambleBody swaps
 * two bytes, XORs a prefix and puts a five-byte header in front. The header stays unscrambled,
 * since it carries the lengths and the key needed to undo both steps.
 */
#include "tools/ScrambledPackWriter.h"

#include <algorithm>
#include <utility>

namespace PreUpdateTools {

std::vector<std::uint8_t> PackBody(std::span<const std::uint8_t> zipArchive, std::uint16_t entryCount)
{
    std::vector<std::uint8_t> body(zipArchive.begin(), zipArchive.end());
    // Low byte first: 258 (0x0102) is appended as 02 01.
    body.push_back(static_cast<std::uint8_t>(entryCount & 0xff));
    body.push_back(static_cast<std::uint8_t>(entryCount >> 8));
    return body;
}

std::vector<std::uint8_t> ScrambleBody(std::vector<std::uint8_t> body, const PackScramble& scramble)
{
    // The reader's swap loop leaves only bytes 0 and s / 2 exchanged; doing that again undoes it.
    const std::size_t swapped = std::min<std::size_t>(scramble.swapLength, body.size());
    // A swap length of 10 on a 6-byte body is clamped to 6 and exchanges bytes 0 and 3; lengths 0
    // and 1 change nothing.
    if (swapped > 1)
        std::swap(body[0], body[swapped / 2]);
    // The XOR must follow the swap: with an XOR length of 1, the byte it changes is the one just
    // moved to the front.
    const std::size_t xored = std::min<std::size_t>(scramble.xorLength, body.size());
    for (std::size_t i = 0; i < xored; ++i)
        body[i] = static_cast<std::uint8_t>(body[i] ^ scramble.xorKey);

    std::vector<std::uint8_t> file(5 + body.size());
    file[0] = static_cast<std::uint8_t>(scramble.xorLength & 0xff);
    file[1] = static_cast<std::uint8_t>(scramble.xorLength >> 8);
    file[2] = scramble.xorKey;
    file[3] = static_cast<std::uint8_t>(scramble.swapLength & 0xff);
    file[4] = static_cast<std::uint8_t>(scramble.swapLength >> 8);
    std::copy(body.begin(), body.end(), file.begin() + 5);
    return file;
}

std::vector<std::uint8_t> WriteScrambledPack(
    std::span<const std::uint8_t> zipArchive, std::uint16_t entryCount, const PackScramble& scramble)
{
    return ScrambleBody(PackBody(zipArchive, entryCount), scramble);
}

} // namespace PreUpdateTools
