#include "storage/Utility.h"

namespace GameAsset {

std::string Utility::GetLoadingTips(std::string_view type, std::int32_t id)
{
    const auto tips = sLoadTipsDict.find(std::string(type));
    if (tips == sLoadTipsDict.end())
        return {};
    // 32-bit arithmetic that wraps, as the ids of the configuration are 32-bit.
    const auto localised =
        static_cast<std::int32_t>(static_cast<std::uint32_t>(sLanguageId) * 1000u + static_cast<std::uint32_t>(id));
    auto tip = tips->second.find(localised);
    if (tip == tips->second.end())
        tip = tips->second.find(id);
    return tip == tips->second.end() ? std::string() : tip->second;
}

} // namespace GameAsset
