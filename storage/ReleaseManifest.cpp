/*
 * Turns a ReleaseManifest into JSON text and back, and compares one with a version list. Decoding
 * takes its values through Member, Count and EntryOf, so a missing member, a wrong type or a
 * number out of range ends in ReleaseManifestError and no partial manifest is returned.
 * ListMatchesManifest reports a difference through its result and `why` instead of throwing.
 * Decoding checks form only: comparing expiresAt with the clock or releaseNumber with an earlier
 * one is up to the caller.
 */
#include "storage/ReleaseManifest.h"

#include <nlohmann/json.hpp>

#include <ctime>
#include <limits>

namespace GameAsset {
namespace {

constexpr int kFormat = 1;

using Json = nlohmann::json;

// The result refers into `object`, which has to outlive it. On a value that is not an object,
// find() gives end() and the member would be reported as missing, so callers test is_object()
// first for the more exact message.
const Json& Member(const Json& object, const char* name)
{
    const auto found = object.find(name);
    if (found == object.end())
        throw ReleaseManifestError(std::string("the member \"") + name + "\" is missing");
    return *found;
}

// A whole number from 0 to `maximum`.
std::uint64_t Count(const Json& value, const std::string& what, std::uint64_t maximum)
{
    // The parser stores only whole numbers without a minus sign as unsigned, so -1, 1.0 and "1"
    // all fail the first test. The range test has to precede the callers' narrowing casts: a size
    // of 4294967296 is refused here, where the cast would make it 0.
    if (!value.is_number_unsigned() || value.get<std::uint64_t>() > maximum)
        throw ReleaseManifestError(what + " is not a whole number from 0 to " + std::to_string(maximum));
    return value.get<std::uint64_t>();
}

ManifestEntry EntryOf(const std::string& name, const Json& value)
{
    if (!value.is_object())
        throw ReleaseManifestError("the entry \"" + name + "\" is not an object");
    ManifestEntry entry;
    entry.size = static_cast<std::uint32_t>(
        Count(Member(value, "size"), "the size of \"" + name + "\"", std::numeric_limits<std::uint32_t>::max()));
    entry.crc = static_cast<std::uint32_t>(
        Count(Member(value, "crc"), "the crc of \"" + name + "\"", std::numeric_limits<std::uint32_t>::max()));
    const Json& sha256 = Member(value, "sha256");
    // get_ref raises the library's own exception on a value that is not a string, so the type is
    // tested first. A wrong type and malformed text then share one error.
    const auto digest =
        sha256.is_string() ? Tessera::Common::ParseSha256Hex(sha256.get_ref<const std::string&>()) : std::nullopt;
    if (!digest)
        throw ReleaseManifestError("the sha256 of \"" + name + "\" is not 64 hexadecimal digits");
    entry.sha256 = *digest;
    return entry;
}

} // namespace

std::string ManifestFileName(const std::string& titlePlatformName) { return "Manifest" + titlePlatformName + ".json"; }

std::string EncodeReleaseManifest(const ReleaseManifest& manifest)
{
    // Made an object explicitly: a default Json is null, and a manifest without files would then
    // be written as "files": null, which DecodeReleaseManifest refuses.
    Json files = Json::object();
    for (const auto& [name, entry] : manifest.files)
        files[name] = {{"size", entry.size}, {"crc", entry.crc}, {"sha256", Tessera::Common::Sha256Hex(entry.sha256)}};
    const Json document = {{"format", kFormat}, {"release", manifest.releaseNumber}, {"expires", manifest.expiresAt},
        {"files", std::move(files)}};
    return document.dump(1) + "\n";
}

ReleaseManifest DecodeReleaseManifest(std::span<const std::uint8_t> text, std::size_t maximumEntries)
{
    // The last argument turns parser exceptions off, so malformed text comes back as a discarded
    // value and can be reported as ReleaseManifestError.
    const Json document = Json::parse(text.begin(), text.end(), nullptr, false);
    if (document.is_discarded())
        throw ReleaseManifestError("not JSON");
    if (!document.is_object())
        throw ReleaseManifestError("not a JSON object");
    if (Count(Member(document, "format"), "the format", std::numeric_limits<std::uint32_t>::max()) != kFormat)
        throw ReleaseManifestError("the format is not " + std::to_string(kFormat));
    ReleaseManifest manifest;
    manifest.releaseNumber =
        Count(Member(document, "release"), "the release number", std::numeric_limits<std::uint64_t>::max());
    // The limit is the largest signed value, so the cast cannot produce a negative time.
    manifest.expiresAt = static_cast<std::int64_t>(Count(Member(document, "expires"), "the expiry time",
        static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())));
    const Json& files = Member(document, "files");
    if (!files.is_object())
        throw ReleaseManifestError("the member \"files\" is not an object");
    // Tested before the loop, so that an oversized list costs no digest parsing and no map
    // entries.
    if (files.size() > maximumEntries)
        throw ReleaseManifestError("more than " + std::to_string(maximumEntries) + " files");
    for (const auto& [name, value] : files.items())
        manifest.files.emplace(name, EntryOf(name, value));
    return manifest;
}

bool ListMatchesManifest(const VersionDictionary& list, const ReleaseManifest& manifest, std::string& why)
{
    // Walks both maps in step. With a, c listed and a, b, c signed, a matches, then b < c shows
    // that b is missing from the list. With a, b listed and a, c signed, c is not below b, so b is
    // reported as missing from the manifest.
    auto signedEntry = manifest.files.begin();
    for (const auto& [name, entry] : list) {
        // Both are ordered by name: a name on one side only shows as the first that differs.
        if (signedEntry != manifest.files.end() && signedEntry->first < name) {
            why = "\"" + signedEntry->first + "\" is in the manifest but not in the server list";
            return false;
        }
        if (signedEntry == manifest.files.end() || signedEntry->first != name) {
            why = "\"" + name + "\" is in the server list but not in the manifest";
            return false;
        }
        if (signedEntry->second.size != entry.size || signedEntry->second.crc != entry.crc) {
            why = "\"" + name + "\" differs from the manifest (size " + std::to_string(entry.size) + ", crc " +
                std::to_string(entry.crc) + " listed; size " + std::to_string(signedEntry->second.size) + ", crc " +
                std::to_string(signedEntry->second.crc) + " signed)";
            return false;
        }
        ++signedEntry;
    }
    // The list ended first, so the manifest's remaining names are not in it; the first of them is
    // named.
    if (signedEntry != manifest.files.end()) {
        why = "\"" + signedEntry->first + "\" is in the manifest but not in the server list";
        return false;
    }
    return true;
}

std::string UtcTimeText(std::int64_t secondsSince1970)
{
    const auto time = static_cast<std::time_t>(secondsSince1970);
    std::tm parts{};
    char text[64];
    // gmtime_r gives null when the year does not fit its field, and strftime gives 0 when the text
    // does not fit the buffer; the plain number of seconds is used then.
    if (!gmtime_r(&time, &parts) || std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &parts) == 0)
        return std::to_string(secondsSince1970) + " s after 1970";
    return text;
}

} // namespace GameAsset
