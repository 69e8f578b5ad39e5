/*
 * Writes and reads the JSON index of patches and looks up the patch that fits a cached copy.
 * Reading is strict and all or nothing: the size is checked first, then the layout, then each
 * entry's numbers and path, and the first fault throws, so a caller never holds a partly read
 * index. Writing checks nothing, so a text it makes can still be refused when read back. Lookup is
 * a plain search in the parsed map.
 */
#include "delta/PatchIndex.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <set>

namespace Tessera::Delta {
namespace {

using nlohmann::json;

constexpr int kFormat = 1;

bool IsSafeRelativePath(std::string_view path)
{
    // An absolute path is refused here, since it would not stay below the content root.
    if (path.empty() || path.size() > 1024 || path.front() == '/')
        return false;
    std::size_t start = 0;
    // The bound is <= so that a trailing slash is caught: "patches/" has 8 characters, the second
    // round starts at 8, and its element is empty. "patches/a" ends normally, with start at 10
    // past a size of 9.
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::string_view element = path.substr(start, end - start);
        if (element.empty() || element == "." || element == "..")
            return false;
        start = end + 1;
    }
    for (const char c : path) {
        // Without the cast, bytes of 0x80 and above would be negative where char is signed, and
        // UTF-8 names would be refused as control characters.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f || c == '\\')
            return false;
    }
    return true;
}

template <typename Number>
Number NumberField(const json& entry, const char* field, std::uint64_t largest, const std::string& name)
{
    const auto found = entry.find(field);
    // The parser stores -1 as signed and 1.0 as floating point, so both fail the unsigned test.
    // The range is checked on the full 64 bits, before the cast below could cut a value short.
    if (found == entry.end() || !found->is_number_unsigned() || found->get<std::uint64_t>() > largest)
        throw PatchIndexError(fmt::format("patch index: {}: \"{}\" missing or out of range", name, field));
    return static_cast<Number>(found->get<std::uint64_t>());
}

PatchEntry EntryOf(const json& entry, const std::string& name)
{
    if (!entry.is_object())
        throw PatchIndexError(fmt::format("patch index: {}: an entry is not an object", name));
    PatchEntry read;
    read.baseCrc32 = NumberField<std::uint32_t>(entry, "baseCrc32", UINT32_MAX, name);
    // The field has 64 bits, but a base of 4 GiB or more is refused.
    read.baseSize = NumberField<std::uint64_t>(entry, "baseSize", UINT32_MAX, name);
    read.patchSize = NumberField<std::uint64_t>(entry, "patchSize", kLargestPatch, name);
    read.patchCrc32 = NumberField<std::uint32_t>(entry, "patchCrc32", UINT32_MAX, name);
    read.targetCrc32 = NumberField<std::uint32_t>(entry, "targetCrc32", UINT32_MAX, name);
    const auto patch = entry.find("patch");
    if (patch == entry.end() || !patch->is_string())
        throw PatchIndexError(fmt::format("patch index: {}: \"patch\" missing", name));
    read.patch = patch->get<std::string>();
    // Both tests are needed: "patches/../x" has the right prefix and fails only on its ".."
    // element, while "other/x" is well formed but lies elsewhere.
    if (!read.patch.starts_with(std::string(kPatchFolder) + "/") || !IsSafeRelativePath(read.patch))
        throw PatchIndexError(
            fmt::format("patch index: {}: \"{}\" is not a path below {}/", name, read.patch, kPatchFolder));
    return read;
}

} // namespace

std::string PatchIndexFileName(std::string_view titlePlatformName)
{
    return fmt::format("Patches{}.json", titlePlatformName);
}

std::string PatchPath(std::string_view name, std::uint32_t baseCrc32, std::uint32_t targetCrc32)
{
    return fmt::format("{}/{}/{:08x}-{:08x}.zst", kPatchFolder, name, baseCrc32, targetCrc32);
}

std::string PatchIndexText(const PatchIndex& index)
{
    // Made an object explicitly: a default json value is null, which the parser would refuse for
    // an empty index.
    json files = json::object();
    for (const auto& [name, entries] : index) {
        json list = json::array();
        for (const PatchEntry& entry : entries)
            list.push_back({{"baseCrc32", entry.baseCrc32}, {"baseSize", entry.baseSize}, {"patch", entry.patch},
                {"patchSize", entry.patchSize}, {"patchCrc32", entry.patchCrc32}, {"targetCrc32", entry.targetCrc32}});
        files[name] = std::move(list);
    }
    return json{{"format", kFormat}, {"files", std::move(files)}}.dump(1) + "\n";
}

const PatchEntry* FindPatch(const PatchIndex& index, const std::string& name, std::uint32_t baseCrc32,
    std::uint64_t baseSize, std::uint32_t targetCrc32)
{
    const auto found = index.find(name);
    if (found == index.end())
        return nullptr;
    for (const PatchEntry& entry : found->second) {
        // The target is compared too, so an entry left from another release is passed over. The
        // pointer returned points into the index and lasts no longer than the entry there.
        if (entry.baseCrc32 == baseCrc32 && entry.baseSize == baseSize && entry.targetCrc32 == targetCrc32)
            return &entry;
    }
    return nullptr;
}

PatchIndex ParsePatchIndex(std::span<const std::uint8_t> bytes)
{
    if (bytes.size() > kLargestPatchIndex)
        throw PatchIndexError(fmt::format("patch index: {} bytes, more than {}", bytes.size(), kLargestPatchIndex));
    // With exceptions turned off, a syntax error yields a discarded value, which the next line
    // turns into a PatchIndexError.
    const json document = json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (document.is_discarded() || !document.is_object())
        throw PatchIndexError("patch index: not a JSON object");
    const auto format = document.find("format");
    if (format == document.end() || !format->is_number_unsigned() || format->get<std::uint64_t>() != kFormat)
        throw PatchIndexError("patch index: not format 1");
    const auto files = document.find("files");
    if (files == document.end() || !files->is_object())
        throw PatchIndexError("patch index: no \"files\" object");

    PatchIndex index;
    for (const auto& [name, list] : files->items()) {
        if (!list.is_array())
            throw PatchIndexError(fmt::format("patch index: {}: not a list", name));
        std::set<std::uint32_t> bases;
        // A name with an empty list still gets its place in the map; a lookup then finds the name
        // but no patch.
        std::vector<PatchEntry>& entries = index[name];
        for (const json& entry : list) {
            entries.push_back(EntryOf(entry, name));
            // Only the CRC counts as the base here: two entries with one baseCrc32 are refused
            // even when their sizes or targets differ. The set is new for each name, so different
            // files may share a base CRC.
            if (!bases.insert(entries.back().baseCrc32).second)
                throw PatchIndexError(
                    fmt::format("patch index: {}: two patches for base {:08x}", name, entries.back().baseCrc32));
        }
    }
    return index;
}

} // namespace Tessera::Delta
