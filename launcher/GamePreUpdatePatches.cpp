// Updates by patch: a changed file whose cached copy is the base of a patch in the content host's
// index is fetched as that patch (a transfer like any other: resumed, retried, moved to the next
// host) and applied to the copy on the patch thread. Whatever goes wrong with a patch (not
// served, not the one indexed, a base changed on disk, a result that is not the file, a full
// disk) the whole file is fetched instead, and the patch costs the update no failure.
#include "launcher/GamePreUpdate.h"

#include "engine/ErrorText.h"
#include "engine/Log.h"
#include "log/GameLog.h"
#include "storage/Utility.h"

namespace GamePreUpdate {

using GameAsset::Utility;
using Tessera::GameAssets::GameLog;

std::filesystem::path GamePreUpdate::PatchWorkFolder() const
{
    return std::filesystem::path(Utility::CacheRootPath) / ".patch-work";
}

EngineHost::WaitUntil GamePreUpdate::PatchIndexFetched()
{
    m_patchIndexFetched = false;
    StartTask(FetchPatchIndex());
    return EngineHost::WaitUntil([this] { return m_patchIndexFetched; });
}

EngineHost::Task GamePreUpdate::FetchPatchIndex()
{
    m_patchIndex.reset();
    // From the host that served the server list: its index belongs to that release.
    const std::string name = Tessera::Delta::PatchIndexFileName(Utility::GetTitlePlatformName().value_or(""));
    const std::string base = m_releaseHost.empty() ? ContentBaseForNewTransfers() : m_releaseHost;
    auto request = SendWithTimeLimit(base + name, Tessera::Delta::kLargestPatchIndex);
    co_await EngineHost::WaitUntil([sent = request.get()] { return sent->isDone(); });
    if (!request->error().empty()) {
        EngineHost::Log::Warning(
            "no patch index: " + request->url() + ": " + request->error() + "; the changed files are fetched whole");
    } else {
        auto read = std::make_shared<BackgroundWork<Tessera::Delta::PatchIndex>>(
            "patch-index", [bytes = request->data()] { return Tessera::Delta::ParsePatchIndex(bytes); });
        co_await EngineHost::WaitUntil([work = read.get()] { return work->done(); });
        try {
            m_patchIndex = std::make_shared<const Tessera::Delta::PatchIndex>(read->Take());
        } catch (const std::exception& error) {
            EngineHost::Log::Warning("the patch index " + request->url() + " does not read (" +
                EngineHost::ErrorText(error) + "); the changed files are fetched whole");
        }
    }
    request->Dispose();
    m_patchIndexFetched = true;
}

namespace {

// The patch's path as one file name of the work folder (FNV-1a of it): no folder to make for it,
// nor to remove, and the same name in every launch, so that a cut transfer resumes.
std::string PatchFileName(const std::string& patchPath)
{
    std::uint64_t hash = 14695981039346656037ull;
    for (const char c : patchPath) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ull;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string name = "patch-";
    for (int shift = 60; shift >= 0; shift -= 4)
        name += kHex[(hash >> shift) & 0xF];
    return name + ".zst";
}

} // namespace

std::shared_ptr<DownloadFileInfo> GamePreUpdate::NewPatchRequest(
    const std::string& cdnPath, const std::string& bName, const Tessera::Delta::PatchEntry& patch)
{
    const std::string savePath = (PatchWorkFolder() / PatchFileName(patch.patch)).string();
    return NewTransferRequest(cdnPath, patch.patch, bName, savePath,
        ExpectedBody{static_cast<std::int64_t>(patch.patchSize), patch.patchCrc32, std::nullopt},
        &GamePreUpdate::OnPatchDownloaded);
}

void GamePreUpdate::OnPatchDownloaded(
    const std::string& bName, std::int64_t heldBytes, const std::shared_ptr<DownloadException>& e)
{
    const auto patch = m_patches.find(bName);
    const auto entry = m_preSvrVersions.find(bName);
    if (patch == m_patches.end() || entry == m_preSvrVersions.end()) {
        FallBackToWholeFile(bName, "it is no longer planned");
        return;
    }
    if (e) {
        // A body cut part way resumes at the next attempt, which counts as any file's does. One
        // that never came, or came whole and was not the indexed patch, is given up.
        if (e->canReload && heldBytes > 0 && heldBytes < static_cast<std::int64_t>(patch->second.patchSize)) {
            OnFileDownloaded(bName, heldBytes, e);
            return;
        }
        FallBackToWholeFile(bName, "its transfer failed: " + EngineHost::ErrorText(*e));
        return;
    }
    PatchApplyJob job{.name = bName,
        .cachedFile = Utility::CommonCachePath + bName,
        .patchFile = PatchWorkFolder() / PatchFileName(patch->second.patch),
        .workFolder = PatchWorkFolder(),
        .base = {patch->second.baseSize, patch->second.baseCrc32},
        .result = {entry->second.size, entry->second.crc},
        .resultSha256 = WithSignedDigest({}, m_manifest.get(), bName).sha256,
        .settings = m_settings.patches.apply};
    // Flushed with the rest of the update's files, once, before the new local list names it.
    job.settings.flushResult = false;
    try {
        m_patchApplies.Add(std::move(job));
    } catch (const std::system_error& error) {
        FallBackToWholeFile(bName, "no thread to apply it: " + EngineHost::ErrorText(error));
        return;
    }
    if (m_patchAppliesPending++ == 0)
        StartTask(TakePatchApplies());
}

EngineHost::Task GamePreUpdate::TakePatchApplies()
{
    while (m_patchAppliesPending > 0) {
        co_await EngineHost::WaitUntil([queue = &m_patchApplies] { return queue->HasFinished(); });
        for (const PatchApplyOutcome& outcome : m_patchApplies.TakeFinished()) {
            --m_patchAppliesPending;
            if (!outcome.failure.empty()) {
                FallBackToWholeFile(outcome.name, outcome.failure);
                continue;
            }
            const auto entry = m_preSvrVersions.find(outcome.name);
            ++filesPatched;
            OnFileDownloaded(outcome.name, entry != m_preSvrVersions.end() ? entry->second.size : 0, nullptr);
        }
    }
}

void GamePreUpdate::FallBackToWholeFile(const std::string& bName, const std::string& why)
{
    m_patches.erase(bName);
    // What the patch brought stays counted: it crossed the network. The whole file comes on top.
    if (const auto entry = m_preSvrVersions.find(bName); entry != m_preSvrVersions.end())
        bytesToFetchOfUpdate += std::max<std::int64_t>(entry->second.size, 0);
    TellDownloadProgress();
    EngineHost::Log::Warning("the patch of " + bName + " is not used (" + why + "); the whole file is fetched");
    PreAddToDownload(bName);
}

} // namespace GamePreUpdate
