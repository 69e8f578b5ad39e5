#pragma once

#include "storage/BundleInfo.h"

#include <string>
#include <unordered_set>
#include <vector>

namespace GamePreUpdate {

// Which files a local version list names that neither the cache nor the app's data folder (where
// an iOS app keeps what it was packaged with) holds as listed: missing, not a plain file, or of
// another size. Such a file is fetched again even when its checksum did not change, so a lost
// file is repaired by the next update. Looks at each entry at each of `folders` + its name (each
// folder ending with "/"), following no link. One look-up per path component: run it on a
// worker, never on the main thread.
std::unordered_set<std::string> FilesNotAsListed(
    const std::vector<std::string>& folders, const GameAsset::VersionDictionary& list);

} // namespace GamePreUpdate
