#include "launcher/PackagedFiles.h"

#include "engine/Device.h"

namespace GamePreUpdate {

std::string PackagedFilePath(std::string_view name)
{
    return EngineHost::Device::Profile().packagedFolder + "/" + std::string(name);
}

std::string PackagedFileAddress(std::string_view name)
{
    const std::string path = PackagedFilePath(name);
    return path.find("://") == std::string::npos ? "file://" + path : path;
}

} // namespace GamePreUpdate

#include "storage/Utility.h"

namespace GamePreUpdate {

std::string InstalledVersionMarkerPath()
{
    return GameAsset::Utility::CacheRootPath + EngineHost::Device::Profile().version + ".version";
}

} // namespace GamePreUpdate
