/*
 * Prints the patches that a built release offers and, for each earlier release given, what a phone
 * holding it would download. The release folder supplies the version list and the patch index
 * beside it. Index entries are matched against that list by file name and checksum, then the
 * version lists of the earlier releases are compared with it to add up the bytes. It only reads
 * the folders and writes to the console.
 */
#include "host/Commands.h"
#include "host/PatchFetches.h"
#include "host/VersionComparison.h"

#include "delta/PatchIndex.h"
#include "engine/Device.h"
#include "tools/ReleaseBuilder.h"
#include "tools/ReleaseInputError.h"
#include "tools/ReleasePatches.h"
#include "tools/VersionListWriter.h"

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <memory>

namespace PreUpdateHost {

namespace {

namespace fs = std::filesystem;

struct PatchesOptions {
    std::string release;
    std::vector<std::string> previous;
    std::string platform = "android";
};

// Percent(250, 1000) gives "25.0%". A whole of zero gives "-", which avoids a division by zero
// when there is nothing to fetch.
std::string Percent(std::uint64_t part, std::uint64_t whole)
{
    return whole == 0 ? "-" : fmt::format("{:.1f}%", 100.0 * static_cast<double>(part) / static_cast<double>(whole));
}

// Works in two parts: first the patches of the release itself, then one line for each earlier
// release. Refusals while finding releases are rethrown as UsageError, so they end the program
// like bad arguments.
int ShowPatches(const PatchesOptions& options, Console& console)
{
    const auto platform = options.platform == "ios" ? EngineHost::Platform::IPhone : EngineHost::Platform::Android;
    std::vector<PreUpdateTools::PreviousRelease> releases;
    try {
        releases = PreUpdateTools::FindPreviousReleases({options.release}, platform);
        // The finder also accepts a folder of releases, but this command describes one, so any
        // other count is refused.
        if (releases.size() != 1)
            throw UsageError(fmt::format("{}: a release folder (content/{}) is needed, not a folder of releases",
                options.release, PreUpdateTools::VersionListFileName(PreUpdateTools::TitlePlatformName(platform))));
    } catch (const PreUpdateTools::ReleaseInputError& refused) {
        throw UsageError(refused.what());
    }
    // Refers into `releases`, which must stay unchanged from here on; the earlier releases go into
    // a vector of their own.
    const PreUpdateTools::PreviousRelease& release = releases.front();
    const fs::path indexFile =
        release.root / "content" / Tessera::Delta::PatchIndexFileName(PreUpdateTools::TitlePlatformName(platform));
    std::error_code error;
    // A missing index gets its own message, because it is the normal state of a release built
    // without --previous, not a damaged file.
    if (!fs::exists(indexFile, error))
        throw UsageError(fmt::format(
            "{}: no patch index; the release was built without --previous, so every phone fetches whole files",
            indexFile.string()));
    const Tessera::Delta::PatchIndex index = ReadPatchIndexFile(indexFile);

    std::size_t patches = 0;
    std::uint64_t patchBytes = 0;
    for (const auto& [name, entries] : index) {
        const auto target = release.versions.find(name);
        for (const auto& entry : entries) {
            ++patches;
            patchBytes += entry.patchSize;
            // A patch counts for this release only if the list still has the file and its checksum
            // equals the patch's target. `target` is dereferenced only when this holds, as it may
            // be the end iterator otherwise.
            const bool current = target != release.versions.end() && target->second.crc == entry.targetCrc32;
            console.out << fmt::format("patch  {}  from {:08x} ({} bytes): {} bytes{}\n", name, entry.baseCrc32,
                entry.baseSize, entry.patchSize,
                current ? fmt::format(", {} of the file", Percent(entry.patchSize, target->second.size))
                        : ", not for this release's file (ignored by a launch)");
        }
    }
    // The totals include patches that a launch would ignore; the number of files is the number of
    // names in the index.
    console.out << fmt::format(
        "{}: {} patches for {} files, {} bytes\n", indexFile.string(), patches, index.size(), patchBytes);

    std::vector<PreUpdateTools::PreviousRelease> previous;
    try {
        previous = PreUpdateTools::FindPreviousReleases({options.previous.begin(), options.previous.end()}, platform);
    } catch (const PreUpdateTools::ReleaseInputError& refused) {
        throw UsageError(refused.what());
    }
    // Without --previous on the command line this loop has no given release to report on. For one
    // that needs 1200 bytes as whole files and 300 with patches, the line ends in "25.0% of the
    // 1200 bytes of whole files".
    for (const auto& earlier : previous) {
        const FetchTotals totals = FetchTotalsOf(
            CompareVersionLists(earlier.versions, release.versions, EngineHost::DeviceProfile{}.identifier, 0), index);
        console.out << fmt::format(
            "a phone at {}: {} files to fetch, {} by patch: {} bytes ({} of the {} bytes of whole files)\n",
            earlier.root.string(), totals.files, totals.patched, totals.bytes, Percent(totals.bytes, totals.wholeBytes),
            totals.wholeBytes);
    }
    return kExitSuccess;
}

} // namespace

// Takes the `release` group as parent. The options are shared with the callback, since the parser
// writes into them after this function has returned.
void AddReleasePatchesCommand(CLI::App& release, CommandAction& selected)
{
    auto options = std::make_shared<PatchesOptions>();
    CLI::App* command =
        release.add_subcommand("patches", "Show a release's patches and what a phone at each earlier release fetches");
    command->add_option("DIR", options->release, "The release folder (built with --previous)")->required();
    command->add_option("--previous", options->previous,
        "An earlier release folder, or a folder of them (repeatable): print what a phone at it fetches, with bytes");
    command->add_option("--platform", options->platform, "Platform of the release")
        ->check(CLI::IsMember({"android", "ios"}))
        ->capture_default_str();
    command->footer("Examples:\n"
                    "  preupdate release patches out/release-3\n"
                    "  preupdate release patches out/release-3 --previous out/release-2 --previous out/release-1");
    // Two nested lambdas: the outer one runs during parsing and only stores the inner one, which
    // RunProgram calls once parsing has succeeded.
    command->callback(
        [options, &selected] { selected = [options](Console& console) { return ShowPatches(*options, console); }; });
}

} // namespace PreUpdateHost
