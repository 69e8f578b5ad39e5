#pragma once

#include <cstddef>
#include <filesystem>
#include <vector>

namespace Tessera::GameAssets {

// What one entry of a whole-archive job does to the disk.
struct EntryFootprint {
    std::filesystem::path target; // the file written, or the folder created
    bool isFolder = false; // a folder entry: `target` is created as a folder
};

// For each entry, the earlier entries that must be written before it so that writing entries at
// once ends as writing them one after the other would: the earlier writer of the same target
// (the later one wins), and any entry that writes a file where another needs a folder, or the
// other way round (the first one decides which of them fails). Entries that only share folders
// do not wait for each other. Paths compare without ASCII case and after lexical clean-up, so a
// file system that ignores case gets the same order.
std::vector<std::vector<std::size_t>> EarlierEntriesToWaitFor(const std::vector<EntryFootprint>& entries);

} // namespace Tessera::GameAssets
