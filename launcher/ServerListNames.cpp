/*
 * Keeps names from the server's list from leading out of the download folder. Names are judged as
 * text alone, without asking the disk, and the refused ones are erased from the caller's list in
 * place.
 */
#include "launcher/ServerListNames.h"

#include "log/GameLog.h"

#include <string>

namespace GamePreUpdate {

bool IsSafeEntryName(std::string_view name)
{
    if (name.empty() || name.front() == '/' || name.find('\\') != std::string_view::npos ||
        name.find('\0') != std::string_view::npos)
        return false;
    if (name.size() >= 2 && name[1] == ':') // a drive letter
        return false;
    std::size_t from = 0;
    // Only a whole element counts: "a/../b" is refused at its second, "a..b" passes.
    while (from <= name.size()) {
        const std::size_t end = std::min(name.find('/', from), name.size());
        if (name.substr(from, end - from) == "..")
            return false;
        from = end + 1;
    }
    return true;
}

int RefuseUnsafeNames(GameAsset::VersionDictionary& list)
{
    int refused = 0;
    for (auto entry = list.begin(); entry != list.end();) {
        if (IsSafeEntryName(entry->first)) {
            ++entry;
            continue;
        }
        std::string shown;
        for (const char c : entry->first)
            shown += c == '\0' ? std::string("\\0") : std::string(1, c);
        Tessera::GameAssets::GameLog::LogError("服务器版本列表中的文件名会写到缓存之外,不下载: " + shown);
        // erase returns the entry after the dropped one; `entry` itself is no longer valid.
        entry = list.erase(entry);
        ++refused;
    }
    return refused;
}

} // namespace GamePreUpdate
