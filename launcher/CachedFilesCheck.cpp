#include "launcher/CachedFilesCheck.h"

#include <sys/stat.h>

#include <algorithm>

namespace GamePreUpdate {

namespace {

// lstat: a link in a file's place is not the listed file (the download replaces it).
bool HoldsAsListed(const std::string& path, std::uint32_t size)
{
    struct stat status{};
    return ::lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && static_cast<std::uint64_t>(status.st_size) == size;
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
                                      [&](const std::string& folder) { return HoldsAsListed(folder + name, entry.size); });
        if (!held)
            m_notAsListed.insert(name);
    }
    m_done.store(true, std::memory_order_release);
}

} // namespace GamePreUpdate
