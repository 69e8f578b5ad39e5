#pragma once

#include "engine/zip/ZipArchive.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace EngineHost {

// A package that cannot be opened or an asset in it that cannot be read.
class AssetPackageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An asset taken out of a package: its name (the entry's file name without extension) and
// its bytes.
class Asset {
public:
    Asset(std::string name, std::string entryPath, std::vector<std::uint8_t> bytes);
    virtual ~Asset() = default;

    const std::string& name() const { return m_name; }
    const std::string& entryPath() const { return m_entryPath; }
    const std::vector<std::uint8_t>& bytes() const { return m_bytes; }

private:
    std::string m_name;
    std::string m_entryPath;
    std::vector<std::uint8_t> m_bytes;
};

// An asset stored as text or raw data (.txt, .xml, .json, .bytes).
class TextAsset : public Asset {
public:
    using Asset::Asset;
    std::string text() const { return std::string(bytes().begin(), bytes().end()); }
};

// An engine asset package: a zip archive whose entries are the assets. Entries ending in
// ".scene" are the scenes it holds. Safe to use from any thread once built.
class AssetPackage {
public:
    // Throw AssetPackageError when the file or the bytes are not a readable package.
    static std::shared_ptr<AssetPackage> LoadFromFile(const std::string& path);
    static std::shared_ptr<AssetPackage> LoadFromMemory(std::vector<std::uint8_t> bytes);

    explicit AssetPackage(ZipArchive archive);
    AssetPackage(const AssetPackage&) = delete;
    AssetPackage& operator=(const AssetPackage&) = delete;

    // The asset whose entry path, or whose file name without extension, is `name`, compared
    // without regard to case; a full path match wins. Null when there is none. Throws
    // AssetPackageError when the entry is damaged.
    std::shared_ptr<Asset> LoadAsset(const std::string& name) const;
    // The same, refusing (AssetPackageError) an entry larger than `maximumBytes` before reading it.
    std::shared_ptr<Asset> LoadAsset(const std::string& name, std::uint64_t maximumBytes) const;
    // The names of the scenes the package holds, in archive order.
    std::vector<std::string> SceneNames() const;
    // Every entry path except folders, in archive order.
    std::vector<std::string> EntryPaths() const;

private:
    struct Entry {
        std::uint64_t index = 0;
        std::string path; // as stored
        std::string lowerPath; // lower-cased, for lookups
        std::string stem; // file name without extension, as stored
        std::string lowerStem;
        std::string lowerExtension; // with its dot, or empty
    };
    const Entry* FindEntry(const std::string& name) const;

    std::vector<Entry> m_entries; // fixed at construction
    mutable std::mutex m_archiveLock;
    ZipArchive m_archive; // guarded by m_archiveLock (libzip handles are not thread-safe)
};

} // namespace EngineHost
