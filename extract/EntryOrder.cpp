/*
 * Works out which archive entries must finish before others may start. Entries are walked in
 * order, and each path key remembers its last file writer and the folder uses since then. An entry
 * is given only smaller indexes to wait for, so the waits cannot form a cycle.
 */
#include "extract/EntryOrder.h"

#include <algorithm>
#include <optional>
#include <string>
#include <unordered_map>

namespace Tessera::GameAssets {
namespace {

// "A/./B/" becomes "a/b". A lone "/" is kept, and bytes outside A to Z stay unchanged whatever the
// locale.
std::string KeyOf(const std::filesystem::path& path)
{
    std::string key = path.lexically_normal().generic_string();
    while (key.size() > 1 && key.back() == '/')
        key.pop_back();
    std::transform(key.begin(), key.end(), key.begin(),
        [](unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c); });
    return key;
}

// Who used one path so far: the last entry that wrote a file there, and the entries since then
// that needed it as a folder.
struct PathUse {
    std::optional<std::size_t> lastFile;
    std::vector<std::size_t> foldersSince;
};

} // namespace

std::vector<std::vector<std::size_t>> EarlierEntriesToWaitFor(const std::vector<EntryFootprint>& entries)
{
    std::vector<std::vector<std::size_t>> waits(entries.size());
    std::unordered_map<std::string, PathUse> uses;
    // A folder use waits for the last file at that path but not for other folder uses.
    const auto useAsFolder = [&](std::size_t index, const std::string& key) {
        PathUse& use = uses[key];
        if (use.lastFile)
            waits[index].push_back(*use.lastFile);
        use.foldersSince.push_back(index);
    };
    for (std::size_t index = 0; index < entries.size(); ++index) {
        const EntryFootprint& entry = entries[index];
        const std::filesystem::path clean = entry.target.lexically_normal();
        // For "out/x/y.txt" this visits "out/x" and "out". A root is its own parent, which ends
        // the walk before the root is recorded.
        for (std::filesystem::path folder = clean.parent_path(); !folder.empty() && folder != folder.parent_path();
             folder = folder.parent_path())
            useAsFolder(index, KeyOf(folder));
        const std::string key = KeyOf(clean);
        if (entry.isFolder) {
            useAsFolder(index, key);
            continue;
        }
        PathUse& use = uses[key];
        if (use.lastFile)
            waits[index].push_back(*use.lastFile);
        waits[index].insert(waits[index].end(), use.foldersSince.begin(), use.foldersSince.end());
        use.lastFile = index;
        // Later users wait for this file, which already waits for those folder uses, so the chain
        // still covers them.
        use.foldersSince.clear();
    }
    for (std::size_t index = 0; index < waits.size(); ++index) {
        std::vector<std::size_t>& wait = waits[index];
        // A name like "a/." is its own folder: an entry never waits for itself.
        std::erase(wait, index);
        std::sort(wait.begin(), wait.end());
        // Folder "a/" reaches key "a" both as its parent and as itself, so a later file "a" would
        // list it twice.
        wait.erase(std::unique(wait.begin(), wait.end()), wait.end());
    }
    return waits;
}

} // namespace Tessera::GameAssets
