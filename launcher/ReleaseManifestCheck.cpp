/*
 * Decides whether an update may go ahead under its signed release manifest. The checks run in a
 * fixed order: signature, decoding, match with the server list, release number, expiry. The first
 * that fails ends the run with its reason. The number kept on the device links one run to the
 * next: it is read for the comparison and raised only once every check has passed.
 */
#include "launcher/ReleaseManifestCheck.h"

#include "common/ReplaceFile.h"
#include "engine/ErrorText.h"
#include "launcher/PackagedFiles.h"

#include <charconv>
#include <system_error>

namespace GamePreUpdate {
namespace {

// A decimal number and a line feed; a few bytes at most.
constexpr std::uintmax_t kAcceptedReleaseFileBytes = 64;

} // namespace

// A file that is not there gives 0 without a warning; one that is there but unusable also gives 0
// and sets `warning`. "42\n" gives 42, while "42 \n", an empty file or a number beyond 64 bits
// counts as none.
std::uint64_t ReadAcceptedReleaseNumber(const std::filesystem::path& file, std::string& warning)
{
    std::error_code missing;
    if (!std::filesystem::is_regular_file(file, missing))
        return 0;
    const auto size = std::filesystem::file_size(file, missing);
    std::vector<std::uint8_t> bytes;
    // A file over the cap is not read: `bytes` stays empty and the test after the parse reports
    // it.
    if (!missing && size <= kAcceptedReleaseFileBytes) {
        try {
            bytes = ReadSmallFile(file.string());
        } catch (const std::exception& error) {
            warning =
                "the accepted release number " + file.string() + " does not read: " + EngineHost::ErrorText(error);
            return 0;
        }
    }
    const char* begin = reinterpret_cast<const char*>(bytes.data());
    const char* end = begin + bytes.size();
    if (end != begin && end[-1] == '\n')
        --end;
    std::uint64_t number = 0;
    const auto [stop, error] = std::from_chars(begin, end, number);
    // from_chars is content with leading digits, so `stop != end` is what refuses text after them.
    if (bytes.empty() || error != std::errc() || stop != end) {
        warning = "the accepted release number " + file.string() + " does not hold a number; it counts as none";
        return 0;
    }
    return number;
}

ManifestVerdict CheckReleaseManifest(const ManifestEvidence& evidence, const GameAsset::VersionDictionary& serverList)
{
    ManifestVerdict verdict;
    std::string why;
    // The code pack's check, whose own texts speak of the pack.
    if (!VerifyCodePackSignature(evidence.manifest, evidence.signature, evidence.publicKey, why)) {
        verdict.refusal = evidence.signature.size() != kEd25519SignatureBytes
            ? "its signature has " + std::to_string(evidence.signature.size()) + " bytes instead of " +
                std::to_string(kEd25519SignatureBytes)
            : "its signature is not the release key's";
        return verdict;
    }
    // Decoding waits for the signature, so the decoder works only on bytes that passed it.
    auto manifest = std::make_shared<GameAsset::ReleaseManifest>();
    try {
        *manifest = GameAsset::DecodeReleaseManifest(evidence.manifest, evidence.maximumEntries);
    } catch (const GameAsset::ReleaseManifestError& error) {
        verdict.refusal = std::string("it does not read: ") + error.what();
        return verdict;
    }
    if (!GameAsset::ListMatchesManifest(serverList, *manifest, why)) {
        verdict.refusal = "the server list does not match it: " + why;
        return verdict;
    }
    const std::uint64_t highest = ReadAcceptedReleaseNumber(evidence.acceptedReleaseFile, verdict.warning);
    // An equal number passes, so the same release can be checked again: with 7 kept, 7 goes on and
    // 6 is refused.
    if (manifest->releaseNumber < highest) {
        verdict.refusal = "its release " + std::to_string(manifest->releaseNumber) + " is older than the release " +
            std::to_string(highest) + " this device already accepted";
        return verdict;
    }
    // The second of expiry itself already counts as expired.
    if (manifest->expiresAt <= evidence.now) {
        verdict.refusal = "it expired at " + GameAsset::UtcTimeText(manifest->expiresAt);
        return verdict;
    }
    // Reached only after every check, so a refused manifest cannot raise the number; an equal one
    // needs no write.
    if (manifest->releaseNumber > highest) {
        // Kept whole across a crash: a torn number could let an older release back in.
        const std::string text = std::to_string(manifest->releaseNumber) + "\n";
        try {
            Tessera::Common::WriteFileReplacing(evidence.acceptedReleaseFile,
                std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
                Tessera::Common::Durability::FlushedWithFolder);
        } catch (const std::exception& error) {
            // A failed write does not refuse the manifest; only the warning tells of it.
            verdict.warning = "the accepted release number could not be stored in " +
                evidence.acceptedReleaseFile.string() + ": " + EngineHost::ErrorText(error);
        }
    }
    verdict.accepted = std::move(manifest);
    return verdict;
}

} // namespace GamePreUpdate
