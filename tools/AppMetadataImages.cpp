/*
 * Writes one metadata image for each module that AllAppModules returns and keeps their order,
 * which the code pack relies on.
 */
#include "tools/AppMetadataImages.h"

#include "appmodules/AppModules.h"

namespace PreUpdateTools {

std::vector<std::vector<std::uint8_t>> AppMetadataImages()
{
    std::vector<std::vector<std::uint8_t>> images;
    for (const auto& module : AppModules::AllAppModules())
        images.push_back(EngineHost::Code::WriteMetadataImage(module));
    return images;
}

} // namespace PreUpdateTools
