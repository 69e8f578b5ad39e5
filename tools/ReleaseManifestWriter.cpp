/*
 * Numbers, dates and fills the manifest of a signed release. ChosenReleaseNumber settles the
 * number from the settings and, through ReleaseNumberOf, from the manifest of the release before;
 * ManifestExpiry turns the build time into an end time. ManifestOfFolder takes both results and
 * hashes the listed files as they lie on disk. No state is kept between calls, and a file that
 * cannot be used is reported as a ReleaseInputError with its path.
 */
#include "tools/ReleaseManifestWriter.h"

#include "tools/FileOutput.h"
#include "tools/ReleaseInputError.h"

#include <chrono>
#include <fstream>
#include <system_error>
#include <vector>

namespace PreUpdateTools {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kSecondsPerDay = 24 * 60 * 60;

std::int64_t Now()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

Tessera::Common::Sha256Digest Sha256OfFile(const fs::path& file, std::uint32_t listedSize)
{
    std::ifstream input(file, std::ios::binary);
    if (!input)
        throw ReleaseInputError(file, "cannot be read");
    Tessera::Common::Sha256 hash;
    std::vector<char> buffer(1 << 20);
    std::uint64_t length = 0;
    // The last read usually falls short and puts the stream in a failed state, yet gcount still
    // tells how much arrived, so the tail is hashed before the loop ends. A file of 2.5 MiB goes
    // through as 1, 1 and 0.5 MiB.
    while (input) {
        input.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        const auto count = static_cast<std::size_t>(input.gcount());
        hash.Update(std::span<const char>(buffer.data(), count));
        length += count;
    }
    // Reaching the end also stops the loop, so only bad() tells a read error from a normal finish.
    if (input.bad())
        throw ReleaseInputError(file, "cannot be read");
    if (length != listedSize)
        throw ReleaseInputError(
            file, "holds " + std::to_string(length) + " bytes; the version list says " + std::to_string(listedSize));
    return hash.Finish();
}

} // namespace

std::uint64_t ReleaseNumberOf(const fs::path& release, const std::string& titlePlatformName)
{
    const fs::path manifest = release / "content" / GameAsset::ManifestFileName(titlePlatformName);
    std::vector<std::uint8_t> text;
    try {
        text = ReadWholeFile(manifest);
    } catch (const std::system_error& error) {
        throw ReleaseInputError(
            manifest, std::string("the previous release has no manifest to follow: ") + error.what());
    }
    try {
        return GameAsset::DecodeReleaseManifest(text, SIZE_MAX).releaseNumber;
    } catch (const GameAsset::ReleaseManifestError& error) {
        throw ReleaseInputError(manifest, std::string("not a release manifest: ") + error.what());
    }
}

std::uint64_t ChosenReleaseNumber(const ManifestSettings& settings, const std::string& titlePlatformName)
{
    if (settings.expiresDays < 1)
        throw std::invalid_argument("a manifest lasts at least one day");
    std::optional<std::uint64_t> previous;
    if (settings.previousRelease)
        previous = ReleaseNumberOf(*settings.previousRelease, titlePlatformName);
    if (settings.releaseNumber) {
        // Numbers must rise strictly: after release 7, a given 7 is refused and 8 is taken.
        if (previous && *settings.releaseNumber <= *previous)
            throw ReleaseInputError(*settings.previousRelease,
                "has the release number " + std::to_string(*previous) +
                    "; the new release must have a higher one than " + std::to_string(*settings.releaseNumber));
        return *settings.releaseNumber;
    }
    if (previous) {
        // Adding one here would wrap round to 0, below every earlier release.
        if (*previous == UINT64_MAX)
            throw ReleaseInputError(*settings.previousRelease, "has the highest release number there is");
        return *previous + 1;
    }
    return static_cast<std::uint64_t>(settings.buildTime.value_or(Now()));
}

GameAsset::ReleaseManifest ManifestOfFolder(const fs::path& contentFolder, const GameAsset::VersionDictionary& list,
    std::uint64_t releaseNumber, std::int64_t expiresAt)
{
    GameAsset::ReleaseManifest manifest{.releaseNumber = releaseNumber, .expiresAt = expiresAt, .files = {}};
    // The CRC is carried over from the list, while the SHA-256 comes from the bytes on disk; the
    // length check in Sha256OfFile ties the two together.
    for (const auto& [name, entry] : list)
        manifest.files.emplace(name,
            GameAsset::ManifestEntry{
                .size = entry.size, .crc = entry.crc, .sha256 = Sha256OfFile(contentFolder / name, entry.size)});
    return manifest;
}

std::int64_t ManifestExpiry(const ManifestSettings& settings)
{
    // With a build time of 1000000 and 30 days this gives 1000000 + 2592000 = 3592000.
    return settings.buildTime.value_or(Now()) + settings.expiresDays * kSecondsPerDay;
}

} // namespace PreUpdateTools
