/*
 * Defines the `versions` command group, which prints, compares and builds version lists. Each
 * subcommand has an options struct that the parser fills and a function that runs afterwards and
 * returns an exit status. Printing and comparing share ReadVersionList, which turns decoding
 * failures into UsageError; comparing takes its verdicts from CompareVersionLists and adds the
 * patch index. Building goes the other way: it scans a folder and writes the list with the chosen
 * key. A list has to be read with the key byte it was written with.
 */
#include "host/Commands.h"
#include "host/HostFiles.h"
#include "host/PatchFetches.h"
#include "host/VersionComparison.h"

#include "engine/Device.h"
#include "storage/FileVersion.h"
#include "storage/ReleaseManifest.h"
#include "storage/Utility.h"
#include "tools/ReleaseInputError.h"
#include "tools/ReleasePatches.h"
#include "tools/VersionListWriter.h"

#include <CLI/CLI.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <memory>
#include <set>
#include <system_error>
#include <stdexcept>

namespace PreUpdateHost {

namespace {

using GameAsset::VersionDictionary;

// The largest file the layout can describe: header, then 65535 entries of the longest name.
constexpr std::uint64_t kLargestVersionList =
    11 + GameAsset::kFileVersionMaxEntries * (1 + GameAsset::kFileVersionMaxNameBytes + 8);

// The --xor-key option shared by the three subcommands. The text stays optional so that leaving
// the option out can fall back to the build's key.
struct KeyOption {
    std::optional<std::string> text;

    // The parser keeps a reference to `text`, so this object must stay in place until parsing is
    // done.
    void AddTo(CLI::App& command)
    {
        command.add_option("--xor-key", text,
            "Key of the list's scrambling: a number whose low byte is used, decimal or 0x hex "
            "(default: this build's key, " +
                fmt::format("0x{:02X}", GameAsset::Utility::XORKey & 0xFF) + ")");
    }
    std::uint8_t Byte() const { return KeyByteOption(text, GameAsset::Utility::XORKey); }
};

// Reads and decodes a list for dump and diff. A wrong key and a damaged file can fail alike in the
// decoder, so both exception types give a message that names the key that was tried.
VersionDictionary ReadVersionList(const std::string& path, std::uint8_t key, Console& console)
{
    // The limit works out as 11 + 65535 * (1 + 255 + 8) = 17,301,251 bytes with names of at most
    // 255 bytes.
    std::vector<std::uint8_t> bytes = ReadInputFile(path, kLargestVersionList);
    // The size test comes first because std::equal would read past the end of a file shorter than
    // the magic.
    const bool magicMatches = bytes.size() >= GameAsset::kFileVersionMagic.size() &&
        std::equal(GameAsset::kFileVersionMagic.begin(), GameAsset::kFileVersionMagic.end(), bytes.begin());
    try {
        // A wrong magic alone is no error: decoding decides, and the note is printed only after it
        // succeeded.
        VersionDictionary versions = GameAsset::DecodeFileVersion(bytes, key);
        if (!magicMatches)
            console.err << fmt::format(
                "{}: note: the file does not start with \"GCODEDATA\"; read anyway, as a launch would\n", path);
        return versions;
    } catch (const std::out_of_range& error) {
        throw UsageError(fmt::format("{}: not a version list (or not with key 0x{:02X}): {}", path, key, error.what()));
    } catch (const std::invalid_argument& error) {
        throw UsageError(fmt::format("{}: not a version list (or not with key 0x{:02X}): {}", path, key, error.what()));
    }
}

// The signed manifest beside a server list ("Manifest<Title>.json" beside
// "FileVersion<Title>.json"), when there is one; a manifest that does not read is refused.
std::optional<GameAsset::ReleaseManifest> ManifestBeside(const std::string& listPath)
{
    namespace fs = std::filesystem;
    const std::string name = fs::path(listPath).filename().string();
    constexpr std::string_view kListPrefix = "FileVersion";
    if (!name.starts_with(kListPrefix) || !name.ends_with(".json"))
        return std::nullopt;
    // Cuts off the prefix and the five characters of ".json": FileVersionAndroid.json has 23
    // characters, so 23 - 11 - 5 = 7 remain, "Android".
    const std::string title = name.substr(kListPrefix.size(), name.size() - kListPrefix.size() - 5);
    const fs::path manifest = fs::path(listPath).parent_path() / GameAsset::ManifestFileName(title);
    std::error_code error;
    // With the error_code overload a missing file or a failed lookup gives false instead of
    // throwing, so both count as no manifest.
    if (!fs::is_regular_file(manifest, error))
        return std::nullopt;
    try {
        return GameAsset::DecodeReleaseManifest(ReadInputFile(manifest.string(), 64ull << 20), SIZE_MAX);
    } catch (const GameAsset::ReleaseManifestError& refused) {
        throw UsageError(fmt::format("{}: not a release manifest: {}", manifest.string(), refused.what()));
    }
}

struct DumpOptions {
    std::string file;
    bool json = false;
    KeyOption key;
};

int DumpVersions(const DumpOptions& options, Console& console)
{
    const VersionDictionary versions = ReadVersionList(options.file, options.key.Byte(), console);
    const auto manifest = ManifestBeside(options.file);
    if (options.json) {
        auto entries = nlohmann::json::array();
        // The crc goes out as eight-digit hex text, so 255 becomes "000000ff", while the size
        // stays a number.
        for (const auto& [name, entry] : versions)
            entries.push_back({{"name", name}, {"crc", fmt::format("{:08x}", entry.crc)}, {"size", entry.size}});
        nlohmann::json document{{"count", versions.size()}, {"entries", entries}};
        if (manifest) {
            // These two keys appear only when a manifest was found, so a consumer has to treat
            // them as optional.
            document["release"] = manifest->releaseNumber;
            document["expires"] = GameAsset::UtcTimeText(manifest->expiresAt);
        }
        console.out << document.dump(2) << '\n';
        return kExitSuccess;
    }
    // A comment line before the entries, which keep their one-line-each form.
    if (manifest)
        console.out << fmt::format(
            "# release {}, expires {} (manifest beside the list; its signature is not checked here)\n",
            manifest->releaseNumber, GameAsset::UtcTimeText(manifest->expiresAt));
    for (const auto& [name, entry] : versions)
        console.out << fmt::format("{} {:08x} {}\n", PrintableName(name), entry.crc, entry.size);
    return kExitSuccess;
}

struct DiffOptions {
    std::string oldFile;
    std::string newFile;
    // Without --app-id the identifier of a default-constructed device profile selects the
    // pictures.
    std::string appIdentifier = EngineHost::DeviceProfile{}.identifier;
    std::int32_t channel = 0;
    bool all = false;
    // Unset means looking for an index beside the new list; a given path replaces that search.
    std::optional<std::string> patches;
    KeyOption key;
};

// Prints one line per server entry that is fetched or skipped, then the totals. Unchanged entries
// and those only in the old list are counted in any case but listed only with --all.
int DiffVersions(const DiffOptions& options, Console& console)
{
    const std::uint8_t key = options.key.Byte();
    const VersionDictionary local = ReadVersionList(options.oldFile, key, console);
    const VersionDictionary server = ReadVersionList(options.newFile, key, console);
    const VersionComparison comparison = CompareVersionLists(local, server, options.appIdentifier, options.channel);
    // The release's patch index: named, or the one published beside the new list.
    std::optional<std::filesystem::path> indexFile =
        options.patches ? std::optional<std::filesystem::path>(*options.patches) : PatchIndexBeside(options.newFile);
    const Tessera::Delta::PatchIndex index = indexFile ? ReadPatchIndexFile(*indexFile) : Tessera::Delta::PatchIndex{};

    std::size_t fetched = 0, unchanged = 0, pictures = 0;
    std::uint64_t fetchedBytes = 0;
    for (const ComparedEntry& entry : comparison.entries) {
        const std::string name = PrintableName(entry.server.name);
        switch (entry.verdict) {
        case EntryVerdict::New:
            console.out << fmt::format("fetch  {}  new: not in the old list (crc {:08x}, {} bytes)\n", name,
                entry.server.crc, entry.server.size);
            break;
        // The local entry is present here: CompareVersionLists gives Changed, like Unchanged, only
        // to a name found in both lists.
        case EntryVerdict::Changed:
            console.out << fmt::format("fetch  {}  changed: crc {:08x} -> {:08x}, {} -> {} bytes", name,
                entry.local->crc, entry.server.crc, entry.local->size, entry.server.size);
            // `fetched` here is the lookup result and hides the counter of that name until the end
            // of this if. The patch text continues the line begun above, which is why the newline
            // is printed separately.
            if (const auto fetched = PreUpdateTools::FetchOf(entry.server, entry.local, index); fetched.patch)
                console.out << fmt::format("; by patch: {} bytes ({})", fetched.patch->patchSize, fetched.patch->patch);
            console.out << '\n';
            break;
        case EntryVerdict::OtherAppPicture:
            console.out << fmt::format("skip   {}  picture of another app or channel (app {}, channel {})\n", name,
                options.appIdentifier, options.channel);
            ++pictures;
            break;
        case EntryVerdict::Unchanged:
            if (options.all) {
                const bool sizeDiffers = entry.local->size != entry.server.size;
                console.out << fmt::format("keep   {}  same crc {:08x}{}\n", name, entry.server.crc,
                    sizeDiffers ? " (the size differs, which a launch does not compare)" : "");
            }
            ++unchanged;
            break;
        }
        // Adds the whole file size even when a patch exists: a 1000-byte file with a 50-byte patch
        // counts 1000 here, and the patch saving shows only in the last line.
        if (entry.fetched()) {
            ++fetched;
            fetchedBytes += entry.server.size;
        }
    }
    if (options.all) {
        for (const auto& entry : comparison.onlyInLocal)
            console.out << fmt::format(
                "keep   {}  only in the old list: left in the cache\n", PrintableName(entry.name));
    }
    // Each server entry has one verdict, so fetched, unchanged and pictures add up to
    // server.size(); entries only in the old list are outside that sum.
    console.out << fmt::format("{} of {} files to fetch, {} bytes; {} unchanged; {} pictures of other apps or "
                               "channels; {} only in the old list\n",
        fetched, server.size(), fetchedBytes, unchanged, pictures, comparison.onlyInLocal.size());
    if (indexFile) {
        const FetchTotals totals = FetchTotalsOf(comparison, index);
        console.out << fmt::format("with the patches of {}: {} files by patch, {} bytes to fetch instead of {}\n",
            indexFile->string(), totals.patched, totals.bytes, totals.wholeBytes);
    }
    return kExitSuccess;
}

struct BuildOptions {
    std::string folder;
    std::string output;
    std::vector<std::string> excluded;
    KeyOption key;
};

// Resolves the key, works out what to leave out, scans the folder and then writes the list.
// Writing starts only after the whole folder was scanned, so a scan that throws leaves an existing
// output untouched.
int BuildVersions(const BuildOptions& options, Console& console)
{
    namespace fs = std::filesystem;
    const std::uint8_t key = options.key.Byte();
    std::error_code error;
    if (!fs::is_directory(options.folder, error))
        throw UsageError(fmt::format("{}: not a folder", options.folder));
    // A set, so a path given twice, or given and also added below, is held once.
    std::set<std::string> excluded(options.excluded.begin(), options.excluded.end());
    // A list written into the folder it describes does not list itself.
    const fs::path output = fs::weakly_canonical(options.output, error);
    // Both paths are resolved the same way so that links, ".." or a relative spelling do not hide
    // that one lies in the other. The weak form also accepts an output that does not exist yet.
    const fs::path folder = fs::weakly_canonical(options.folder, error);
    const fs::path relative = output.lexically_relative(folder);
    // Output /g/content/a.json with folder /g/content gives a.json, which is excluded; output
    // /g/a.json gives ../a.json, which lies outside. generic_string uses "/", as the entry names
    // do.
    if (!relative.empty() && *relative.begin() != "..")
        excluded.insert(relative.generic_string());
    try {
        const VersionDictionary versions = PreUpdateTools::VersionListOfFolder(options.folder, excluded);
        PreUpdateTools::WriteVersionList(options.output, versions, key);
        std::uint64_t bytes = 0;
        for (const auto& [name, entry] : versions)
            bytes += entry.size;
        console.out << fmt::format(
            "wrote {}: {} entries, {} bytes of content, key 0x{:02X}\n", options.output, versions.size(), bytes, key);
    } catch (const PreUpdateTools::ReleaseInputError& refused) {
        throw UsageError(refused.what());
    } catch (const std::system_error& failed) {
        throw UsageError(fmt::format("{}: {}", options.output, failed.what()));
    }
    return kExitSuccess;
}

} // namespace

void AddVersionsCommands(CLI::App& program, CommandAction& selected)
{
    CLI::App* versions =
        program.add_subcommand("versions", "Build, print and compare version lists (FileVersion<Platform>.json)");
    // Exactly one subcommand has to follow; `versions` alone is a parse error.
    versions->require_subcommand(1);

    // Shared ownership, because the parser writes into the options and the action reads them after
    // this function has returned.
    auto dump = std::make_shared<DumpOptions>();
    CLI::App* dumpCommand = AddSubcommand(*versions, selected, "dump",
        "Print every entry of a version list: name, crc (8 hex digits), size in bytes; "
        "with a signed manifest beside it, first its release number and expiry",
        [dump](Console& console) { return DumpVersions(*dump, console); });
    dumpCommand->add_option("FILE", dump->file, "The version list file")->required();
    dumpCommand->add_flag("--json", dump->json,
        "Print one JSON document {\"count\": N, \"entries\": [{\"name\", \"crc\", \"size\"}]} instead");
    dump->key.AddTo(*dumpCommand);
    dumpCommand->footer("Examples:\n"
                        "  preupdate versions dump release/content/FileVersionAndroid.json\n"
                        "  preupdate versions dump --json --xor-key 0x5A FileVersionAndroid.json");

    auto diff = std::make_shared<DiffOptions>();
    CLI::App* diffCommand = AddSubcommand(*versions, selected, "diff",
        "Show what a launch holding the OLD list downloads when the server publishes the NEW one, and why",
        [diff](Console& console) { return DiffVersions(*diff, console); });
    // Positional arguments fill in the order they are added, so registering NEW first would
    // reverse the comparison.
    diffCommand->add_option("OLD", diff->oldFile, "The device's local version list")->required();
    diffCommand->add_option("NEW", diff->newFile, "The server's version list")->required();
    diffCommand
        ->add_option("--app-id", diff->appIdentifier,
            "App identifier that selects the per-app pictures (author_<id>, gamelogo_<id>)")
        ->capture_default_str();
    diffCommand
        ->add_option("--channel", diff->channel,
            "Channel id (ptid of the update-info answer) that selects the per-channel pictures")
        ->capture_default_str();
    diffCommand->add_flag("--all", diff->all, "Also list the entries a launch leaves alone");
    diffCommand->add_option("--patches", diff->patches,
        "The release's patch index (default: Patches<Platform>.json beside NEW, when there is one)");
    diff->key.AddTo(*diffCommand);
    diffCommand->footer("Examples:\n"
                        "  preupdate versions diff device/files/Bundles/common/FileVersionAndroid.json "
                        "release/content/FileVersionAndroid.json\n"
                        "  preupdate versions diff --all --app-id com.example.game --channel 12 old.json new.json");

    auto build = std::make_shared<BuildOptions>();
    CLI::App* buildCommand = AddSubcommand(*versions, selected, "build",
        "Write the version list of every file below a folder (CRC-32 and size of each)",
        [build](Console& console) { return BuildVersions(*build, console); });
    buildCommand
        ->add_option("DIR", build->folder, "The content folder; entry names are paths below it with \"/\" separators")
        ->required();
    buildCommand
        ->add_option(
            "-o,--output", build->output, "The version list file to write (replaced whole, never half-written)")
        ->required();
    // These paths are compared with entry names, so they are relative to DIR and use "/".
    buildCommand->add_option("--exclude", build->excluded,
        "A path below DIR to leave out (repeatable); the output file is left out by itself");
    build->key.AddTo(*buildCommand);
    buildCommand->footer(
        "A name the list cannot hold (not printable ASCII, \"..\", longer than 255 bytes) is refused with its path.\n"
        "\n"
        "Examples:\n"
        "  preupdate versions build game/content -o game/content/FileVersionAndroid.json\n"
        "  preupdate versions build content -o FileVersionios.json --exclude notes.txt");
}

} // namespace PreUpdateHost
