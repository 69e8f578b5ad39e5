#include "launcher/CachedFilesCheck.h"

#include <sys/stat.h>

#include <algorithm>

namespace GamePreUpdate {

namespace {

// No link is followed: a file reached through a link where a folder of the cache should be is
// not in the cache (the download replaces the link), nor is a link in the file's own place.
bool HoldsAsListed(const std::string& folder, const std::string& name, std::uint32_t size)
{
    struct stat status{};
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

CachedFilesCheck::CachedFilesCheck(std::vector<std::string> folders, const GameAsset::VersionDictionary& list)
    : m_folders(std::move(folders))
    , m_list(list)
    , m_thread([this](std::stop_token stop) { Run(stop); })
{
}

CachedFilesCheck::~CachedFilesCheck()
{
    m_thread.request_stop();
    if (m_thread.joinable())
        m_thread.join();
}

void CachedFilesCheck::Run(std::stop_token stop)
{
    for (const auto& [name, entry] : m_list) {
        if (stop.stop_requested())
            break;
        const bool held = std::any_of(m_folders.begin(), m_folders.end(),
                                      [&](const std::string& folder) { return HoldsAsListed(folder, name, entry.size); });
        if (!held)
            m_notAsListed.insert(name);
    }
    m_done.store(true, std::memory_order_release);
}

} // namespace GamePreUpdate
