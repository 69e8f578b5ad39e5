#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <vector>

namespace Tessera::GameAssets {

// Pack data that cannot be opened: too short, not a zip archive, or a damaged entry.
class PackReadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The five header bytes of a scrambled pack: how far the body is XORed, with which key, and
// how much of it the swap step covers.
struct ScrambleHeader {
    std::uint16_t xorLength = 0;
    std::uint8_t xorKey = 0;
    std::uint16_t swapLength = 0;
};

// A scrambled pack file taken apart: a 5-byte header, then a body whose first L − 2 bytes are a
// zip archive and whose last two bytes are the little-endian number of file entries that a
// read-all delivers.
class ScrambledPack {
public:
    static constexpr std::size_t kHeaderBytes = 5;
    // Header, an empty body and the two count bytes leave nothing for an archive below this.
    static constexpr std::size_t kMinimumFileBytes = 10;

    // Takes the file's header and body apart and unscrambles the body in place.
    // Throws PackReadError when header and body together are shorter than kMinimumFileBytes.
    static ScrambledPack FromHeaderAndBody(
        std::span<const std::uint8_t, kHeaderBytes> header, std::vector<std::uint8_t> body);

    // The XOR step: the first min(xorLength, L) bytes XOR xorKey.
    static void XorStep(std::span<std::uint8_t> body, const ScrambleHeader& header);
    // The swap step, kept exactly as the pack format has it: with s = min(swapLength, L) and
    // h = s / 2, bytes i and h − i are exchanged for i = 0 … h − 1 in that order. Every pair
    // but the first is exchanged twice, so only bytes 0 and h change places.
    static void SwapStep(std::span<std::uint8_t> body, const ScrambleHeader& header);

    const ScrambleHeader& header() const { return m_header; }
    // The archive part of the unscrambled body.
    std::span<const std::uint8_t> archive() const;
    std::uint16_t entryCount() const { return m_entryCount; }

private:
    ScrambledPack(ScrambleHeader header, std::vector<std::uint8_t> body);

    ScrambleHeader m_header;
    std::vector<std::uint8_t> m_body; // unscrambled; archive then the two count bytes
    std::uint16_t m_entryCount = 0;
};

} // namespace Tessera::GameAssets
