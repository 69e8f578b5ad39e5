/*
 * Builds the paths and addresses of packaged files and of the version marker from the current
 * device profile, and reads small files whole.
 */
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

#include <fstream>
#include <iterator>

namespace GamePreUpdate {

std::vector<std::uint8_t> ReadSmallFile(const std::string& path)
{
    // A file that does not open yields no bytes, so it looks the same as an empty one.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string InstalledVersionMarkerPath()
{
    // No separator is added, so the cache root must end with one: "/c/" and "1.2" give
    // "/c/1.2.version".
    return GameAsset::Utility::CacheRootPath + EngineHost::Device::Profile().version + ".version";
}

} // namespace GamePreUpdate
