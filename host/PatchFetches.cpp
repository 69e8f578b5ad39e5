/*
 * Finds and reads the patch index that goes with a version list, and adds up what an update would
 * fetch with it.
 */
#include "host/PatchFetches.h"

#include "host/Console.h"
#include "host/HostFiles.h"
#include "tools/ReleasePatches.h"

#include <fmt/format.h>

namespace PreUpdateHost {

namespace fs = std::filesystem;

// An index that does not parse becomes a usage error that names the file.
Tessera::Delta::PatchIndex ReadPatchIndexFile(const fs::path& file)
{
    const std::vector<std::uint8_t> bytes = ReadInputFile(file, Tessera::Delta::kLargestPatchIndex);
    try {
        return Tessera::Delta::ParsePatchIndex(bytes);
    } catch (const Tessera::Delta::PatchIndexError& refused) {
        throw UsageError(fmt::format("{}: {}", file.string(), refused.what()));
    }
}

std::optional<fs::path> PatchIndexBeside(const fs::path& versionList)
{
    const std::string name = versionList.filename().string();
    constexpr std::string_view prefix = "FileVersion";
    if (!name.starts_with(prefix))
        return std::nullopt;
    // The rest of the name is kept: "FileVersion_2.txt" looks for "Patches_2.txt" in the same
    // folder. A missing index is no error, just none.
    const fs::path index = versionList.parent_path() / ("Patches" + name.substr(prefix.size()));
    std::error_code error;
    if (!fs::is_regular_file(index, error))
        return std::nullopt;
    return index;
}

// Sums the entries that are to be fetched; `bytes` counts the chosen way and `wholeBytes` the same
// files without patches, so their difference is the saving.
FetchTotals FetchTotalsOf(const VersionComparison& comparison, const Tessera::Delta::PatchIndex& index)
{
    FetchTotals totals;
    for (const ComparedEntry& entry : comparison.entries) {
        if (!entry.fetched())
            continue;
        const PreUpdateTools::FetchedFile fetched = PreUpdateTools::FetchOf(entry.server, entry.local, index);
        ++totals.files;
        totals.patched += fetched.patch ? 1 : 0;
        totals.bytes += fetched.bytes();
        totals.wholeBytes += fetched.wholeBytes;
    }
    return totals;
}

} // namespace PreUpdateHost
