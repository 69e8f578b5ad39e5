#include "storage/Utility.h"

namespace GameAsset {
namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

} // namespace

std::string Utility::RemoveBomHead(std::string_view str)
{
    if (str.starts_with(kUtf8Bom))
        str.remove_prefix(kUtf8Bom.size());
    return std::string(str);
}

std::vector<std::uint8_t> Utility::RemoveUTF8BOM(std::vector<std::uint8_t> bytes)
{
    if (bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF)
        bytes.erase(bytes.begin(), bytes.begin() + 3);
    return bytes;
}

} // namespace GameAsset
