#pragma once

#include "delta/PatchSettings.h"

#include <cstdint>
#include <span>
#include <vector>

namespace Tessera::Delta {

// The window a patch from `baseSize` bytes to `targetSize` bytes uses: large enough to reach the
// start of the base from the end of the result, within [kSmallestWindowLog, maxWindowLog].
int PatchWindowLog(std::uint64_t baseSize, std::uint64_t targetSize, int maxWindowLog);

// A patch that turns `base` into `target`: one zstd frame of `target` with `base` as its prefix
// and long-distance matching, declaring the result's size and carrying zstd's own checksum.
// Throws std::invalid_argument for settings zstd refuses, std::runtime_error when it fails.
std::vector<std::uint8_t> MakePatch(
    std::span<const std::uint8_t> base, std::span<const std::uint8_t> target, const PatchMakeSettings& settings = {});

} // namespace Tessera::Delta
