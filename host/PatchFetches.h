#pragma once

#include "delta/PatchIndex.h"
#include "host/VersionComparison.h"

#include <cstdint>
#include <filesystem>
#include <optional>

namespace PreUpdateHost {

// A release's patch index from its file. Throws UsageError naming the file when it cannot be
// read or is refused.
Tessera::Delta::PatchIndex ReadPatchIndexFile(const std::filesystem::path& file);

// The index published beside the version list `versionList` (FileVersion<P>.json ->
// Patches<P>.json in the same folder), when there is one.
std::optional<std::filesystem::path> PatchIndexBeside(const std::filesystem::path& versionList);

// What a launch fetches for a comparison, whole files and patches.
struct FetchTotals {
    std::size_t files = 0;
    std::size_t patched = 0;
    std::uint64_t bytes = 0; // with the patches the index offers
    std::uint64_t wholeBytes = 0; // had every file come whole
};

FetchTotals FetchTotalsOf(const VersionComparison& comparison, const Tessera::Delta::PatchIndex& index);

} // namespace PreUpdateHost
