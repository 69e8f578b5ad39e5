#pragma once

#include "fileio/ScrambledPack.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

namespace Tessera::GameAssets {

// One file taken out of a pack, with the numbers its read result carries: `curNum` of `maxNum`.
struct PackFile {
    std::string name;
    std::shared_ptr<std::vector<std::uint8_t>> bytes;
    std::int32_t curNum = 0;
    std::int32_t maxNum = 0;
};

// Takes the files out of an unscrambled pack, in archive order, and hands each to `deliver`
// as soon as it is read. Read-all delivers every file entry, numbered 1, 2, … of the pack's
// entry count; otherwise only the first file whose name ends with `resName`, numbered count of
// count. Packs come from outside: each entry is held to what it really inflates to, at most
// 256 MiB, and the whole read to 512 MiB. Throws PackReadError for an archive or entry that
// cannot be read; stops quietly when `stop` is requested.
void ReadPackFiles(const ScrambledPack& pack, bool readAll, const std::string& resName, const std::stop_token& stop,
    const std::function<void(PackFile)>& deliver);

} // namespace Tessera::GameAssets
