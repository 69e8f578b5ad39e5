/*
 * Strips a leading UTF-8 byte-order mark from text or bytes, at most one per call; input without a
 * mark keeps its content.
 */
#include "storage/Utility.h"

namespace GameAsset {
namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

bool StartsWithBom(std::span<const std::uint8_t> bytes)
{
    return bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF;
}

} // namespace

std::string Utility::RemoveBomHead(std::string_view str)
{
    if (str.starts_with(kUtf8Bom))
        str.remove_prefix(kUtf8Bom.size());
    return std::string(str);
}

std::vector<std::uint8_t> Utility::RemoveUTF8BOM(std::vector<std::uint8_t>&& bytes)
{
    if (StartsWithBom(bytes))
        bytes.erase(bytes.begin(), bytes.begin() + kUtf8Bom.size());
    return std::move(bytes);
}

// The result is a view into the caller's storage, so it must not outlive that storage.
std::span<const std::uint8_t> Utility::RemoveUTF8BOM(std::span<const std::uint8_t> bytes)
{
    return StartsWithBom(bytes) ? bytes.subspan(kUtf8Bom.size()) : bytes;
}

} // namespace GameAsset
