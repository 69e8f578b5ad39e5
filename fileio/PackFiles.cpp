#include "fileio/PackFiles.h"

#include "engine/zip/ZipArchive.h"

#include <string>

namespace Tessera::GameAssets {

namespace {

// Largest pack entry inflated into memory.
constexpr std::uint64_t kMaximumPackEntryBytes = 256ull << 20;
// Largest total one pack read inflates: every module stays in memory once it is loaded.
constexpr std::uint64_t kMaximumPackBytes = 512ull << 20;

using EngineHost::ZipArchive;
using EngineHost::ZipArchiveError;
using EngineHost::ZipEntryInfo;

// The zip archive inside a pack; `bytes` stay alive while it is open.
ZipArchive OpenPackArchive(std::span<const std::uint8_t> bytes)
{
    try {
        return ZipArchive::OpenMemoryView(bytes);
    } catch (const ZipArchiveError& error) {
        throw PackReadError(std::string("pack archive cannot be opened: ") + error.what());
    }
}

ZipEntryInfo PackEntry(const ZipArchive& archive, std::uint64_t index)
{
    try {
        return archive.Entry(index);
    } catch (const ZipArchiveError& error) {
        throw PackReadError("pack entry " + std::to_string(index) + " cannot be read: " + error.what());
    }
}

// The whole content of a file entry. Packs come from outside: the reader holds memory to what
// the entry really inflates to, never to the size it declares.
// `inflated` counts what the pack's earlier entries took.
std::vector<std::uint8_t> ReadPackEntry(const ZipArchive& archive, const ZipEntryInfo& entry, std::uint64_t& inflated)
{
    if (entry.size > kMaximumPackEntryBytes)
        throw PackReadError("pack entry " + entry.name + " declares " + std::to_string(entry.size) +
            " bytes, more than the " + std::to_string(kMaximumPackEntryBytes) + " allowed");
    if (entry.size > kMaximumPackBytes - inflated)
        throw PackReadError("pack inflates to more than the " + std::to_string(kMaximumPackBytes) +
            " bytes allowed at entry " + entry.name);
    try {
        std::vector<std::uint8_t> content = archive.Read(entry.index, entry.size);
        inflated += content.size();
        return content;
    } catch (const ZipArchiveError& error) {
        throw PackReadError("pack entry " + entry.name + " cannot be read: " + error.what());
    }
}

} // namespace

void ReadPackFiles(const ScrambledPack& pack, bool readAll, const std::string& resName, const std::stop_token& stop,
    const std::function<void(PackFile)>& deliver)
{
    const ZipArchive archive = OpenPackArchive(pack.archive());
    const std::int32_t count = pack.entryCount();
    std::int32_t delivered = 0;
    std::uint64_t inflated = 0;
    for (std::uint64_t index = 0; index < archive.EntryCount(); ++index) {
        if (stop.stop_requested())
            return;
        const ZipEntryInfo entry = PackEntry(archive, index);
        if (!entry.isFile || entry.name.empty())
            continue;
        if (readAll) {
            auto content = std::make_shared<std::vector<std::uint8_t>>(ReadPackEntry(archive, entry, inflated));
            deliver({.name = entry.name, .bytes = std::move(content), .curNum = ++delivered, .maxNum = count});
        } else if (entry.name.ends_with(resName)) {
            auto content = std::make_shared<std::vector<std::uint8_t>>(ReadPackEntry(archive, entry, inflated));
            deliver({.name = entry.name, .bytes = std::move(content), .curNum = count, .maxNum = count});
            return;
        }
    }
}

} // namespace Tessera::GameAssets
