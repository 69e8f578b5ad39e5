/*
 * Answers whether a file came with the installed app. CheckInstalledPathFiles reads the entry
 * names of the archive at sDataPathRoot into sInstallFilesMap, and IsExistInInstalledDirectory
 * looks there, except on iOS and Windows, where it asks the file system. On Android the index has
 * to be filled before the first lookup, and after Initialise, which empties it.
 */
#include "storage/Utility.h"

#include "common/Files.h"
#include "engine/zip/ZipArchive.h"

#include <filesystem>

namespace GameAsset {
namespace {

constexpr std::string_view kAssetsFolder = "assets/";

using EngineHost::ZipArchive;
using EngineHost::ZipArchiveError;

ZipArchive OpenPackage(const std::string& path)
{
    try {
        // Only names are read: the entries' local headers need not be visited.
        return ZipArchive::OpenFile(path, {.checkConsistency = false});
    } catch (const ZipArchiveError& error) {
        throw InstalledPackageError("cannot open the app package " + path + ": " + error.what());
    }
}

// The index key of a packaged entry: the part after the first "assets/", lower-cased.
std::string IndexKey(std::string_view entryName)
{
    // "assets/common/UI.ab" becomes "common/ui.ab". Only the first "assets/" is cut, so
    // "assets/assets/x" gives "assets/x"; a name without it stays whole.
    if (const std::size_t assets = entryName.find(kAssetsFolder); assets != std::string_view::npos)
        entryName.remove_prefix(assets + kAssetsFolder.size());
    std::string key(entryName);
    for (char& c : key) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return key;
}

} // namespace

void Utility::CheckInstalledPathFiles()
{
    if (!IsMobileAndroid())
        return;
    const ZipArchive archive = OpenPackage(sDataPathRoot);
    const std::uint64_t count = archive.EntryCount();
    for (std::uint64_t index = 0; index < count; ++index) {
        std::string entryName;
        try {
            entryName = archive.Entry(index).name;
        } catch (const ZipArchiveError& error) {
            throw InstalledPackageError("cannot read entry " + std::to_string(index) + " of the app package " +
                sDataPathRoot + ": " + error.what());
        }
        if (entryName.empty() || entryName.ends_with('/'))
            continue; // a folder entry (or a nameless one), not a file
        // Names that differ only in case share a key; the later one is dropped without an error.
        sInstallFilesMap.try_emplace(IndexKey(entryName), true);
    }
}

bool Utility::IsExistInInstalledDirectory(std::string_view path)
{
    if (IsMobileIOS())
        return Tessera::Common::FileExists(DataPath + std::string(path));
    if (isWindows())
        return Tessera::Common::FileExists(sWritableFolder + "/" + std::string(path));
    // The path is not lower-cased here, while the keys are, so the caller has to pass it in lower
    // case.
    return sInstallFilesMap.contains(std::string(path));
}

} // namespace GameAsset
