/*
 * Undoes a pack's scrambling in place and splits the result into the zip archive and the trailing
 * entry count. The factory checks the length and decodes the header. The private constructor then
 * runs the two unscrambling steps and reads the count.
 */
#include "fileio/ScrambledPack.h"

#include <algorithm>
#include <string>
#include <utility>

namespace Tessera::GameAssets {

namespace {

std::uint16_t LittleEndian16(std::uint8_t low, std::uint8_t high)
{
    return static_cast<std::uint16_t>(low + 256 * high);
}

} // namespace

ScrambledPack ScrambledPack::FromHeaderAndBody(
    std::span<const std::uint8_t, kHeaderBytes> header, std::vector<std::uint8_t> body)
{
    // At least 5 body bytes get through, which keeps the count reads at length - 2 and the archive
    // view within the body.
    if (body.size() + kHeaderBytes < kMinimumFileBytes)
        throw PackReadError("pack of " + std::to_string(body.size() + kHeaderBytes) +
            " bytes is truncated: the layout needs at least " + std::to_string(kMinimumFileBytes));
    ScrambleHeader parsed;
    parsed.xorLength = LittleEndian16(header[0], header[1]);
    parsed.xorKey = header[2];
    parsed.swapLength = LittleEndian16(header[3], header[4]);
    return ScrambledPack(parsed, std::move(body));
}

ScrambledPack::ScrambledPack(ScrambleHeader header, std::vector<std::uint8_t> body)
    : m_header(header)
    , m_body(std::move(body))
{
    // The count is read after both steps: a long XOR covers the two count bytes too.
    XorStep(m_body, m_header);
    // The XOR must come first because positions matter: with xorLength 1 only byte 0 is changed,
    // and the swap then carries it to index half.
    SwapStep(m_body, m_header);
    const std::size_t length = m_body.size();
    m_entryCount = LittleEndian16(m_body[length - 2], m_body[length - 1]);
}

void ScrambledPack::XorStep(std::span<std::uint8_t> body, const ScrambleHeader& header)
{
    const std::size_t end = std::min<std::size_t>(header.xorLength, body.size());
    for (std::size_t i = 0; i < end; ++i)
        body[i] ^= header.xorKey;
}

void ScrambledPack::SwapStep(std::span<std::uint8_t> body, const ScrambleHeader& header)
{
    const std::size_t span = std::min<std::size_t>(header.swapLength, body.size());
    if (span <= 1)
        return;
    // With span 6, half is 3 and abcdef becomes dbcaef: the two exchanges of bytes 1 and 2 cancel
    // out.
    const std::size_t half = span / 2;
    for (std::size_t i = 0; i < half; ++i)
        std::swap(body[i], body[half - i]);
}

std::span<const std::uint8_t> ScrambledPack::archive() const
{
    return std::span<const std::uint8_t>(m_body).first(m_body.size() - 2);
}

} // namespace Tessera::GameAssets
