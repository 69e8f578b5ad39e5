// The choice of files to fetch, their downloads with retries and checks, and the new local list
// once all of them have arrived. What grows with the number of files (the comparison, the
// requests, the flush and the list's encoding and replacement) runs on a worker while frames go
// on; the main thread only hands the results over.
#include "launcher/GamePreUpdate.h"

#include "common/ReplaceFile.h"
#include "engine/Device.h"
#include "engine/ErrorText.h"
#include "engine/Log.h"
#include "launcher/BeforeDownloadSettings.h"
#include "launcher/LaunchConfiguration.h"
#include "launcher/LaunchEvents.h"
#include "log/GameLog.h"
#include "storage/FileVersion.h"
#include "storage/Utility.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <filesystem>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace GamePreUpdate {

using GameAsset::Utility;
using Tessera::GameAssets::GameLog;

namespace {

bool Contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

bool EndsWith(std::string_view text, std::string_view end)
{
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// Per-app and per-channel pictures are fetched only for this app or this channel.
bool WantedPicture(const std::string& name, const std::string& app, std::int32_t channel)
{
    struct Family {
        const char* prefix;
        const char* channelName;
    };
    for (const Family family :
        {Family{"author_", "backgrounds/author_{0}.png"}, Family{"gamelogo_", "backgrounds/gamelogo_{0}.png"}}) {
        if (Contains(name, family.prefix) && EndsWith(name, ".png"))
            return Contains(name, std::string(family.prefix) + app) ||
                name == FormatTip(family.channelName, std::to_string(channel));
    }
    return true;
}

// The lists compared on a worker: both lists and the cache's files not as listed (handed back),
// the names to fetch in the server list's order, and whether any of them has a cached copy a
// patch may start from.
struct Comparison {
    GameAsset::VersionDictionary local;
    GameAsset::VersionDictionary server;
    std::unordered_set<std::string> notAsListed;
    std::vector<std::string> names;
    bool anyCachedCopy = false;
};

// The requests of the files to fetch, made on a worker: the lists (handed back), the requests,
// the patches chosen, and the bytes: fetched, as whole files, and written to the cache.
struct QueuedFiles {
    GameAsset::VersionDictionary local;
    GameAsset::VersionDictionary server;
    PreDownloadManager::PreparedRequests requests; // merged by URL for the download service
    std::unordered_map<std::string, Tessera::Delta::PatchEntry> patches;
    std::int32_t files = 0;
    std::int64_t bytes = 0;
    std::int64_t wholeBytes = 0;
    std::int64_t roomBytes = 0;
    // Free bytes of the cache's file system when there is something to fetch; none when the
    // system cannot tell (the check before the downloads then measures again and says why).
    std::optional<std::uint64_t> freeBytes;
};

// The patch that turns the cached copy of `name` into the server's, when the index has one
// smaller than the file itself.
const Tessera::Delta::PatchEntry* PatchFor(
    const Tessera::Delta::PatchIndex& index, const Comparison& compared, const std::string& name)
{
    const auto cached = compared.local.find(name);
    if (cached == compared.local.end() || compared.notAsListed.contains(name))
        return nullptr;
    const GameAsset::BundleInfo& entry = compared.server.at(name);
    const Tessera::Delta::PatchEntry* patch =
        Tessera::Delta::FindPatch(index, name, cached->second.crc, cached->second.size, entry.crc);
    return patch && patch->patchSize < entry.size ? patch : nullptr;
}

// The new local list stored on a worker: the list (handed back) and what failed, if anything.
struct StoredList {
    GameAsset::VersionDictionary list;
    std::string error;
};

ExpectedBody ExpectedBodyOf(const GameAsset::BundleInfo& entry)
{
    return {static_cast<std::int64_t>(entry.size), entry.crc};
}

// The progress line of the downloads: its text changes only with its percentage, so it is
// formatted again only then (thousands of files arrive at a few percentages each).
class ProgressTip {
public:
    const std::string& Text(std::int32_t percent)
    {
        std::string format = Utility::GetLoadingTips("loading", 3);
        if (percent != m_percent || format != m_format) {
            m_text = FormatTip(format, std::to_string(percent));
            m_format = std::move(format);
            m_percent = percent;
        }
        return m_text;
    }

private:
    std::string m_format;
    std::int32_t m_percent = -1;
    std::string m_text;
};

// "preLoad数量   " + loaded + "     " + total, in one piece: one line a file.
std::string LoadedCountLine(std::int32_t loaded, std::int32_t total)
{
    constexpr std::string_view kLead = "preLoad数量   ";
    constexpr std::string_view kGap = "     ";
    std::array<char, 24> digits{};
    std::string line;
    line.reserve(kLead.size() + kGap.size() + 2 * 11);
    line.append(kLead).append(digits.data(), std::to_chars(digits.data(), digits.data() + digits.size(), loaded).ptr);
    line.append(kGap).append(digits.data(), std::to_chars(digits.data(), digits.data() + digits.size(), total).ptr);
    return line;
}

template <class Result>
EngineHost::WaitUntil Finished(const std::shared_ptr<BackgroundWork<Result>>& work)
{
    return EngineHost::WaitUntil([done = work.get()] { return done->done(); });
}

} // namespace

void GamePreUpdate::PreCheckUpdate()
{
    if (m_preSvrVersions.empty()) {
        OnMsgArrived(PreUpdateType::LoadAssembly, {});
        return;
    }
    StartTask(CompareListsThenDownload());
}

EngineHost::Task GamePreUpdate::CompareListsThenDownload()
{
    if (m_localListRead) {
        if (!m_localListRead->done())
            co_await EngineHost::WaitUntil([read = m_localListRead.get()] { return read->done(); });
        TakeLocalList();
    }
    std::string app = EngineHost::Device::Profile().identifier;
    std::replace(app.begin(), app.end(), '.', '_');
    // The lists go to the worker and come back: nothing is copied. A file the cache lost (or
    // holds at another size) is fetched again even when its checksum is unchanged.
    auto comparison = std::make_shared<BackgroundWork<Comparison>>("version-lists",
        [app, channel = Utility::DevOpsPtId, local = std::move(m_preLocalVersions),
            server = std::move(m_preSvrVersions), notAsListed = std::move(m_notAsListed)]() mutable {
            Comparison result;
            for (const auto& [name, entry] : server) {
                const auto cached = local.find(name);
                const bool cachedAsListed = cached != local.end() && !notAsListed.contains(name);
                if (cachedAsListed && cached->second.crc == entry.crc)
                    continue;
                if (!WantedPicture(name, app, channel))
                    continue;
                result.names.push_back(name);
                result.anyCachedCopy = result.anyCachedCopy || cachedAsListed;
            }
            result.local = std::move(local);
            result.server = std::move(server);
            result.notAsListed = std::move(notAsListed);
            return result;
        });
    co_await Finished(comparison);
    Comparison compared = comparison->Take();
    if (compared.names.empty()) {
        m_preLocalVersions = std::move(compared.local);
        m_preSvrVersions = std::move(compared.server);
        GameLog::Log("no needDown ");
        OnMsgArrived(PreUpdateType::LoadAssembly, {});
        co_return;
    }
    // A changed file's cached copy may be the base of a patch: the content host's index says.
    if (compared.anyCachedCopy && m_settings.patches.use)
        co_await PatchIndexFetched();
    auto queueing = std::make_shared<BackgroundWork<QueuedFiles>>("version-lists",
        [this, compared = std::move(compared), cdnPath = ContentBaseForNewTransfers(), manifest = m_manifest,
            index = m_patchIndex, workFolder = PatchWorkFolder(), freeSpace = m_settings.beforeDownloads.freeSpace,
            cache = Utility::CommonCachePath]() mutable {
            // What a launch cut short left there: patches fetched, results not yet in place.
            std::error_code ignored;
            std::filesystem::remove_all(workFolder, ignored);
            QueuedFiles result;
            std::vector<std::shared_ptr<DownloadFileInfo>> requests;
            for (const std::string& name : compared.names) {
                const GameAsset::BundleInfo& entry = compared.server.at(name);
                result.wholeBytes += entry.size;
                if (const auto* patch = index ? PatchFor(*index, compared, name) : nullptr) {
                    result.patches.emplace(name, *patch);
                    requests.push_back(NewPatchRequest(cdnPath, name, *patch));
                    result.bytes += static_cast<std::int64_t>(patch->patchSize);
                    // The result is written whole beside the cached copy before it replaces it.
                    result.roomBytes += static_cast<std::int64_t>(patch->patchSize) + entry.size;
                    continue;
                }
                requests.push_back(
                    NewDownloadRequest(cdnPath, name, WithSignedDigest(ExpectedBodyOf(entry), manifest.get(), name)));
                result.bytes += entry.size;
                result.roomBytes += entry.size;
            }
            result.files = static_cast<std::int32_t>(requests.size());
            result.requests = PreDownloadManager::Prepare(std::move(requests));
            // Measured here, on the same worker, so that the downloads need not wait frames for it.
            if (result.files > 0) {
                try {
                    result.freeBytes = freeSpace ? freeSpace(cache) : FreeBytesOnFileSystemOf(cache);
                } catch (const std::exception&) {
                    // left unknown: the check before the downloads tells it
                }
            }
            result.local = std::move(compared.local);
            result.server = std::move(compared.server);
            return result;
        });
    co_await Finished(queueing);
    QueuedFiles queued = queueing->Take();
    m_preLocalVersions = std::move(queued.local);
    m_preSvrVersions = std::move(queued.server);
    m_patches = std::move(queued.patches);
    bytesOfUpdateAsWholeFiles = queued.wholeBytes;
    // Room in the cache, and on mobile data the player's consent, before the first transfer.
    if (!MayStartDownloadsAtOnce(queued.roomBytes, queued.bytes, queued.freeBytes))
        co_await RoomAndConsentFor(queued.roomBytes, queued.bytes);
    totalNeedUpdateNum = queued.files;
    GameLog::Log("needDown " + std::to_string(totalNeedUpdateNum));
    if (!m_patches.empty())
        GameLog::Log(std::to_string(m_patches.size()) + " of them by patch: " + std::to_string(queued.bytes) +
            " bytes to fetch in place of " + std::to_string(queued.wholeBytes));
    // One per update with files to fetch: a comparison made again before the update ended keeps
    // the one it has, and nothing to fetch needs no thread.
    if (queued.files > 0 && m_settings.flushAhead.enabled() && !m_flushAhead)
        m_flushAhead = std::make_shared<CacheFlushAhead>(CacheFlush(), Utility::CommonCachePath, m_settings.flushAhead);
    m_downloadManager->AddDownFiles(std::move(queued.requests));
    bytesToFetchOfUpdate = queued.bytes;
    LaunchEvents::DownloadsQueued(totalNeedUpdateNum, queued.bytes);
}

std::shared_ptr<DownloadFileInfo> GamePreUpdate::NewDownloadRequest(
    const std::string& cdnPath, const std::string& bName, const ExpectedBody& expected)
{
    return NewTransferRequest(
        cdnPath, bName, bName, Utility::CommonCachePath + bName, expected, &GamePreUpdate::OnFileDownloaded);
}

std::shared_ptr<DownloadFileInfo> GamePreUpdate::NewTransferRequest(const std::string& cdnPath, const std::string& path,
    const std::string& bName, const std::string& savePath, const ExpectedBody& expected, TransferEnded ended)
{
    // What this request's transfer holds of the file, shared by its two callbacks (main thread).
    // A retry takes over what the failed transfer held, left under its save path.
    const auto held = std::make_shared<HeldBytes>();
    const auto count = [this, savePath, held](std::int64_t received) {
        if (!held->known) {
            held->known = true;
            if (!m_heldByFailedTransfers.empty()) {
                if (const auto failed = m_heldByFailedTransfers.find(savePath);
                    failed != m_heldByFailedTransfers.end()) {
                    held->bytes = failed->second;
                    m_heldByFailedTransfers.erase(failed);
                }
            }
        }
        // A retry that starts over counts from nought again: the figure is what is held, not
        // what crossed the network.
        receivedBytesOfUpdate += received - held->bytes;
        held->bytes = received;
        TellDownloadProgress();
    };
    // The worker checks the body against the server list's entry before it replaces the cached
    // copy, so a wrong body never takes the place of the last good one.
    auto request = std::make_shared<DownloadFileInfo>(cdnPath + path, "", savePath,
        DownloadFinish([this, bName, cdnPath, savePath, count, held, ended,
                           listedBytes = std::max<std::int64_t>(expected.size, 0)](
                           const std::string&, const std::shared_ptr<DownloadException>& e) {
            // The worker refused any body of another length, so the file holds what the list says.
            count(e ? held->bytes : listedBytes);
            if (e)
                m_heldByFailedTransfers[savePath] = held->bytes;
            if (!TriedOnNextHost(bName, cdnPath, e))
                (this->*ended)(bName, e ? held->bytes : listedBytes, e);
        }),
        DownloadProgress(
            [count](std::int64_t received, std::int64_t, std::int64_t, std::int32_t) { count(received); }));
    request->expected = expected;
    return request;
}

void GamePreUpdate::TellDownloadProgress() const
{
    LaunchEvents::Progress({.stage = ProgressStage::Download,
        .percent = 0,
        .files = nowLoadedBundleNum,
        .bytes = receivedBytesOfUpdate,
        .bytesToFetch = bytesToFetchOfUpdate,
        .filesPatched = filesPatched,
        .bytesAsWholeFiles = bytesOfUpdateAsWholeFiles});
}

void GamePreUpdate::PreAddToDownload(const std::string& bName)
{
    QueueTransferFrom(ContentBaseForNewTransfers(), bName);
}

void GamePreUpdate::QueueTransferFrom(const std::string& base, const std::string& bName)
{
    if (const auto patch = m_patches.find(bName); patch != m_patches.end()) {
        m_downloadManager->AddDownFiles({NewPatchRequest(base, bName, patch->second)});
        return;
    }
    // Checked as the first transfer of the file was: its list entry and, when signed, its digest.
    const auto entry = m_preSvrVersions.find(bName);
    m_downloadManager->AddDownFiles({NewDownloadRequest(base, bName,
        WithSignedDigest(entry != m_preSvrVersions.end() ? ExpectedBodyOf(entry->second) : ExpectedBody{},
            m_manifest.get(), bName))});
}

void GamePreUpdate::OnFileDownloaded(
    const std::string& bName, std::int64_t listedBytes, const std::shared_ptr<DownloadException>& e)
{
    // A body that did not match its entry failed on the worker, before it replaced anything.
    if (e) {
        ++nowErrorNums;
        if (nowErrorNums >= maxErrorNums) {
            GameLog::LogError("下载文件出错   " + EngineHost::ErrorText(*e));
            return;
        }
        GameLog::Log("下载失败重新加入 " + bName);
        PreAddToDownload(bName);
        return;
    }

    ++nowLoadedBundleNum;
    if (m_flushAhead)
        m_flushAhead->Landed(listedBytes);
    LaunchEvents::FileArrived(bName, listedBytes);
    TellDownloadProgress();
    const auto percent = static_cast<std::int32_t>(
        static_cast<float>(nowLoadedBundleNum) / static_cast<float>(totalNeedUpdateNum) * 100.0f);
    static ProgressTip progressTip;
    OnMsgArrived(PreUpdateType::UpdatePreTips, {progressTip.Text(percent)});
    GameLog::Log(LoadedCountLine(nowLoadedBundleNum, totalNeedUpdateNum));
    if (nowLoadedBundleNum >= totalNeedUpdateNum)
        StartTask(StoreNewLocalListThenLoad());
}

CacheFlushAhead::Flush GamePreUpdate::CacheFlush() const
{
    if (m_settings.flushCache)
        return m_settings.flushCache;
    return [](const std::filesystem::path& folder) { Tessera::Common::SyncFileSystem(folder); };
}

EngineHost::Task GamePreUpdate::StoreNewLocalListThenLoad()
{
    // The list must never name a file that a power cut could still take away: the files were
    // saved without a flush each, so the cache's file system is flushed once, then the list is
    // renamed over the old one. It is written beside the old one before that flush, which takes
    // its content to the disk with the files': one wait on the disk less. The flushes ahead took
    // most of the files there already: this one, which still covers every file and the list,
    // waits for the one in progress and then has only the tail left. The list goes to the worker
    // and back.
    auto store = std::make_shared<BackgroundWork<StoredList>>("local-list",
        [flush = CacheFlush(), ahead = std::move(m_flushAhead), cache = Utility::CommonCachePath,
            removals = m_patchApplies.removals(), path = LocalListPath(),
            key = static_cast<std::uint8_t>(Utility::XORKey & 0xFF), list = std::move(m_preSvrVersions)]() mutable {
            StoredList stored;
            try {
                const std::vector<std::uint8_t> image = GameAsset::EncodeFileVersion(list, key);
                Tessera::Common::ReplacementFile replacement(path);
                replacement.Write(image.data(), image.size());
                if (ahead)
                    ahead->Stop();
                flush(cache);
                // The used patches and the copies they replaced were being removed all along:
                // once the list names the new files, nothing of the update's work is left.
                removals->WaitUntilIdle();
                // Its content is on the disk by now, so the flush before the rename finds
                // nothing to wait for; the folder's flush makes the rename last.
                replacement.Commit(Tessera::Common::Durability::FlushedWithFolder);
            } catch (const std::exception& error) {
                stored.error = EngineHost::ErrorText(error);
            }
            stored.list = std::move(list);
            return stored;
        });
    co_await Finished(store);
    StoredList stored = store->Take();
    m_preSvrVersions = std::move(stored.list);
    // The files are in the cache; the old list only makes the next launch compare again.
    if (!stored.error.empty())
        GameLog::LogError("the new local version list could not be stored: " + stored.error);
    OnMsgArrived(PreUpdateType::LoadAssembly, {});
}

} // namespace GamePreUpdate
