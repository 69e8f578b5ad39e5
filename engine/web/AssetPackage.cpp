/*
 * Opens zip archives as asset packages and serves their entries by name. Both loading functions
 * build a package, whose constructor indexes the archive's entries once, and register its
 * described scenes before returning it. Lookups search that index without a lock, since it no
 * longer changes; reading an entry's bytes goes back to the archive and takes the archive lock. A
 * zip error in loading a package or an asset reaches the caller as AssetPackageError.
 */
#include "engine/web/AssetPackage.h"

#include "engine/AsciiText.h"
#include "engine/code/SceneDescription.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace EngineHost {
namespace {

// Expects the extension lower-cased and with its dot, as the index stores it; ".TXT" or "txt"
// would not match.
bool IsTextExtension(const std::string& lowerExtension)
{
    constexpr std::array<std::string_view, 4> kTextExtensions = {".txt", ".xml", ".json", ".bytes"};
    return std::find(kTextExtensions.begin(), kTextExtensions.end(), lowerExtension) != kTextExtensions.end();
}

// The scenes a package describes become known to the running engine as it opens.
std::shared_ptr<AssetPackage> Opened(std::shared_ptr<AssetPackage> package)
{
    Code::RegisterDescribedScenes(*package);
    return package;
}

} // namespace

Asset::Asset(std::string name, std::string entryPath, std::vector<std::uint8_t> bytes)
    : m_name(std::move(name))
    , m_entryPath(std::move(entryPath))
    , m_bytes(std::move(bytes))
{
}

std::shared_ptr<AssetPackage> AssetPackage::LoadFromFile(const std::string& path)
{
    try {
        return Opened(std::make_shared<AssetPackage>(ZipArchive::OpenFile(path)));
    } catch (const ZipArchiveError& error) {
        throw AssetPackageError(std::string("not an asset package: ") + error.what());
    }
}

std::shared_ptr<AssetPackage> AssetPackage::LoadFromMemory(std::vector<std::uint8_t> bytes)
{
    try {
        return Opened(std::make_shared<AssetPackage>(ZipArchive::OpenMemory(std::move(bytes))));
    } catch (const ZipArchiveError& error) {
        throw AssetPackageError(std::string("not an asset package: ") + error.what());
    }
}

AssetPackage::AssetPackage(ZipArchive archive)
    : m_archive(std::move(archive))
{
    const std::uint64_t count = m_archive.EntryCount();
    m_entries.reserve(static_cast<std::size_t>(count));
    for (std::uint64_t index = 0; index < count; ++index) {
        Entry entry;
        entry.index = index;
        entry.path = m_archive.Entry(index).name;
        // Folder entries end in a slash and are skipped like nameless ones, so a position in
        // m_entries can differ from the archive's index. That is why each entry keeps its own
        // index for reading.
        if (entry.path.empty() || entry.path.back() == '/')
            continue;
        const std::size_t slash = entry.path.find_last_of('/');
        const std::string fileName = slash == std::string::npos ? entry.path : entry.path.substr(slash + 1);
        const std::size_t dot = fileName.find_last_of('.');
        // The last dot splits the name: "levels/Boss.v2.SCENE" gives the stem "Boss.v2" and the
        // extension ".scene". A dot in first place starts no extension, so ".config" is all stem.
        entry.stem = dot == std::string::npos || dot == 0 ? fileName : fileName.substr(0, dot);
        entry.lowerExtension = dot == std::string::npos || dot == 0 ? "" : LowerAsciiCopy(fileName.substr(dot));
        entry.lowerPath = LowerAsciiCopy(entry.path);
        entry.lowerStem = LowerAsciiCopy(entry.stem);
        m_entries.push_back(std::move(entry));
    }
}

// Two passes, so that a full path match late in the archive still beats an earlier stem match.
// Among equal stems the first in archive order wins: with "a/Hero.png" before "b/Hero.xml", "hero"
// finds the former. The pointer leads into m_entries and stays valid as long as the package.
const AssetPackage::Entry* AssetPackage::FindEntry(const std::string& name) const
{
    const std::string lower = LowerAsciiCopy(name);
    const auto byPath =
        std::find_if(m_entries.begin(), m_entries.end(), [&](const Entry& entry) { return entry.lowerPath == lower; });
    if (byPath != m_entries.end())
        return &*byPath;
    const auto byStem =
        std::find_if(m_entries.begin(), m_entries.end(), [&](const Entry& entry) { return entry.lowerStem == lower; });
    return byStem != m_entries.end() ? &*byStem : nullptr;
}

std::shared_ptr<Asset> AssetPackage::LoadAsset(const std::string& name) const
{
    return LoadAsset(name, ZipArchive::kMaximumEntryBytes);
}

std::shared_ptr<Asset> AssetPackage::LoadAsset(const std::string& name, std::uint64_t maximumBytes) const
{
    const Entry* entry = FindEntry(name);
    if (!entry)
        return nullptr;
    std::vector<std::uint8_t> bytes;
    try {
        // Held for the read alone; the asset is built after the lock is released, so other readers
        // wait no longer than needed.
        std::lock_guard lock(m_archiveLock);
        bytes = m_archive.Read(entry->index, maximumBytes);
    } catch (const ZipArchiveError& error) {
        throw AssetPackageError(std::string("cannot load asset ") + name + ": " + error.what());
    }
    if (IsTextExtension(entry->lowerExtension))
        return std::make_shared<TextAsset>(entry->stem, entry->path, std::move(bytes));
    return std::make_shared<Asset>(entry->stem, entry->path, std::move(bytes));
}

std::vector<std::string> AssetPackage::SceneNames() const
{
    std::vector<std::string> names;
    for (const Entry& entry : m_entries) {
        // Scenes of the same file name in different folders give the same name more than once.
        if (entry.lowerExtension == ".scene")
            names.push_back(entry.stem);
    }
    return names;
}

std::vector<std::string> AssetPackage::EntryPaths() const
{
    std::vector<std::string> paths;
    paths.reserve(m_entries.size());
    for (const Entry& entry : m_entries)
        paths.push_back(entry.path);
    return paths;
}

} // namespace EngineHost
