// The release manifest: with a public key built in, the server list is taken only as the
// release's key signed it, for a release not older than one this device accepted and not
// expired; the downloads then check each body's SHA-256 against it.
#include "launcher/GamePreUpdate.h"

#include "engine/Log.h"
#include "launcher/ReleaseManifestCheck.h"
#include "log/GameLog.h"
#include "storage/Utility.h"

#include <chrono>
#include <utility>

namespace GamePreUpdate {

using GameAsset::Utility;
using Tessera::GameAssets::GameLog;

namespace {

// A signature is 64 bytes; anything much longer is not one.
constexpr std::size_t kSignatureAnswerBytes = 4096;

// The manifest says more per file than the list does (a SHA-256 in hexadecimal and JSON's
// names), about four times the list's bytes at most.
constexpr std::size_t kManifestBytesPerListByte = 4;

struct CheckedManifest {
    ManifestVerdict verdict;
    GameAsset::VersionDictionary list; // handed back
};

std::string FetchFailure(const EngineHost::WebRequest& request) { return request.url() + ": " + request.error(); }

} // namespace

bool GamePreUpdate::ManifestRequired() const { return !m_settings.codePackPublicKey.empty(); }

std::filesystem::path GamePreUpdate::AcceptedReleasePath() const
{
    return Utility::CommonCachePath + "AcceptedRelease" + Utility::GetTitlePlatformName().value_or("") + ".txt";
}

EngineHost::Task GamePreUpdate::FetchAndCheckManifest(std::string base)
{
    const std::string name = GameAsset::ManifestFileName(Utility::GetTitlePlatformName().value_or(""));
    auto manifest = SendWithTimeLimit(base + name, m_settings.limits.versionListBytes * kManifestBytesPerListByte);
    auto signature = SendWithTimeLimit(base + name + ".sig", kSignatureAnswerBytes);
    wwwGetServerInfo = manifest;
    co_await EngineHost::WaitUntil([m = manifest.get(), s = signature.get()] { return m->isDone() && s->isDone(); });
    const auto release = [&] {
        manifest->Dispose();
        signature->Dispose();
        wwwGetServerInfo.reset();
    };
    const auto key = ParsePublicKeyHex(m_settings.codePackPublicKey);
    if (!key) {
        release();
        RefuseRelease("the public key is not 64 hexadecimal digits");
        co_return;
    }
    std::string refusal;
    if (!manifest->error().empty())
        refusal = "it could not be fetched: " + FetchFailure(*manifest);
    else if (!signature->error().empty())
        refusal = "its signature could not be fetched: " + FetchFailure(*signature);
    if (!refusal.empty()) {
        release();
        RefuseReleaseFrom(base, refusal, false);
        co_return;
    }

    ManifestEvidence evidence{.manifest = manifest->data(),
        .signature = signature->data(),
        .publicKey = *key,
        .maximumEntries = GameAsset::kFileVersionMaxEntries,
        .now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                   .count(),
        .acceptedReleaseFile = AcceptedReleasePath()};
    release();
    // The list goes to the worker and comes back: nothing is copied.
    auto check = std::make_shared<BackgroundWork<CheckedManifest>>(
        "manifest", [evidence = std::move(evidence), list = std::move(m_preSvrVersions)]() mutable {
            CheckedManifest checked{.verdict = CheckReleaseManifest(evidence, list), .list = {}};
            checked.list = std::move(list);
            return checked;
        });
    co_await EngineHost::WaitUntil([work = check.get()] { return work->done(); });
    CheckedManifest checked = check->Take();
    m_preSvrVersions = std::move(checked.list);
    if (!checked.verdict.warning.empty())
        EngineHost::Log::Warning(checked.verdict.warning);
    if (!checked.verdict.accepted) {
        RefuseReleaseFrom(base, checked.verdict.refusal, true);
        co_return;
    }
    m_contentHosts.Succeeded(base);
    m_manifest = std::move(checked.verdict.accepted);
    GameLog::Log("release " + std::to_string(m_manifest->releaseNumber) + " signed, expires " +
        GameAsset::UtcTimeText(m_manifest->expiresAt));
    OnMsgArrived(PreUpdateType::PreCheckUpdate, {});
}

void GamePreUpdate::RefuseReleaseFrom(const std::string& base, const std::string& why, bool answered)
{
    // A host whose manifest does not come, or comes and does not stand, may be behind, broken or
    // in other hands; another host may serve the release as signed. Nothing is taken from this
    // one, and a manifest that failed its checks stays on record as an error.
    const auto next = AskNextHostForRelease(base);
    if (!next) {
        RefuseRelease(why);
        return;
    }
    const std::string line =
        "the release manifest from " + base + " is refused: " + why + "; the release is asked of " + *next;
    if (answered)
        GameLog::LogError(line);
    else
        EngineHost::Log::Warning(line);
}

void GamePreUpdate::RefuseRelease(const std::string& why)
{
    // Nothing of this release is fetched: the cache stays as the last accepted one left it.
    m_preSvrVersions.clear();
    GameLog::LogError("the release manifest is refused: " + why);
    OnMsgArrived(PreUpdateType::NetWorkError, {});
}

std::shared_ptr<const GameAsset::ReleaseManifest> GamePreUpdate::TakeManifestEntries()
{
    if (!m_manifest)
        return nullptr;
    auto whole = std::exchange(m_manifest,
        std::make_shared<const GameAsset::ReleaseManifest>(GameAsset::ReleaseManifest{
            .releaseNumber = m_manifest->releaseNumber, .expiresAt = m_manifest->expiresAt, .files = {}}));
    return whole;
}

ExpectedBody WithSignedDigest(
    ExpectedBody expected, const GameAsset::ReleaseManifest* manifest, const std::string& name)
{
    if (!manifest)
        return expected;
    const auto entry = manifest->files.find(name);
    if (entry != manifest->files.end())
        expected.sha256 = entry->second.sha256;
    return expected;
}

} // namespace GamePreUpdate
