#include "launcher/CachedFilesCheck.h"

#include <sys/stat.h>

#include <algorithm>

namespace GamePreUpdate {

namespace {

// No link is followed: a file reached through a link where a folder of the cache should be is
// not in the cache (the download replaces the link), nor is a link in the file's own place.
bool HoldsAsListed(const std::string& folder, const std::string& name, std::uint32_t size)
{
    struct stat status { };
    std::string path = folder.ends_with('/') ? folder.substr(0, folder.size() - 1) : folder;
    if (::lstat(path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode))
        return false;
    for (std::size_t start = 0;;) {
        const std::size_t end = name.find('/', start);
        path += '/';
        path.append(name, start, end == std::string::npos ? std::string::npos : end - start);
        if (::lstat(path.c_str(), &status) != 0)
            return false;
        if (end == std::string::npos)
            return S_ISREG(status.st_mode) && static_cast<std::uint64_t>(status.st_size) == size;
        if (!S_ISDIR(status.st_mode))
            return false;
        start = end + 1;
    }
}

} // namespace

std::unordered_set<std::string> FilesNotAsListed(
    const std::vector<std::string>& folders, const GameAsset::VersionDictionary& list)
{
    std::unordered_set<std::string> notAsListed;
    for (const auto& listed : list) {
        const bool held = std::any_of(folders.begin(), folders.end(),
            [&](const std::string& folder) { return HoldsAsListed(folder, listed.first, listed.second.size); });
        if (!held)
            notAsListed.insert(listed.first);
    }
    return notAsListed;
}

} // namespace GamePreUpdate
