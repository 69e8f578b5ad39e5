#pragma once

#include "storage/BundleInfo.h"

#include <string_view>

namespace GamePreUpdate {

// Whether a server-list entry name stays inside the folder it is saved below: a relative path
// without a ".." element, a backslash or a NUL byte.
bool IsSafeEntryName(std::string_view name);

// Drops from `list` every entry whose name is not safe, writing one error line for each;
// returns how many were dropped. The rest of the list is used as it is.
int RefuseUnsafeNames(GameAsset::VersionDictionary& list);

} // namespace GamePreUpdate
