// The choice of files to fetch, their downloads with retries and checks, and the new local list
// once all of them have arrived.
#include "launcher/GamePreUpdate.h"

#include "common/ReplaceFile.h"
#include "engine/Device.h"
#include "engine/ErrorText.h"
#include "launcher/LaunchConfiguration.h"
#include "log/GameLog.h"
#include "storage/FileVersion.h"
#include "storage/Utility.h"

#include <algorithm>

namespace GamePreUpdate {

using GameAsset::Utility;
using Tessera::GameAssets::GameLog;

namespace {

bool Contains(std::string_view text, std::string_view part)
{
    return text.find(part) != std::string_view::npos;
}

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
    for (const Family family : {Family{"author_", "backgrounds/author_{0}.png"}, Family{"gamelogo_", "backgrounds/gamelogo_{0}.png"}}) {
        if (Contains(name, family.prefix) && EndsWith(name, ".png"))
            return Contains(name, std::string(family.prefix) + app) || name == FormatTip(family.channelName, std::to_string(channel));
    }
    return true;
}

} // namespace

EngineHost::Task GamePreUpdate::AfterCachedFilesCheck(std::function<void()> then)
{
    co_await EngineHost::WaitUntil([this] { return m_cachedFilesCheck->Done(); });
    then();
}

void GamePreUpdate::PreCheckUpdate()
{
    // A file the cache lost is fetched again, so the comparison waits for the check of the cache.
    if (m_cachedFilesCheck && !m_cachedFilesCheck->Done()) {
        StartTask(AfterCachedFilesCheck([this] { PreCheckUpdate(); }));
        return;
    }
    if (m_preSvrVersions.empty()) {
        OnMsgArrived(PreUpdateType::LoadAssembly, {});
        return;
    }
    std::string app = EngineHost::Device::Profile().identifier;
    std::replace(app.begin(), app.end(), '.', '_');
    std::vector<std::string> taken;
    for (const auto& [name, server] : m_preSvrVersions) {
        const auto local = m_preLocalVersions.find(name);
        if (local != m_preLocalVersions.end() && local->second.crc == server.crc
            && !(m_cachedFilesCheck && m_cachedFilesCheck->NotAsListed().contains(name)))
            continue;
        if (WantedPicture(name, app, Utility::DevOpsPtId))
            taken.push_back(name);
    }
    if (taken.empty()) {
        GameLog::Log("no needDown ");
        OnMsgArrived(PreUpdateType::LoadAssembly, {});
        return;
    }
    totalNeedUpdateNum = static_cast<std::int32_t>(taken.size());
    GameLog::Log("needDown " + std::to_string(totalNeedUpdateNum));
    for (const std::string& name : taken)
        PreAddToDownload(name);
}

void GamePreUpdate::PreAddToDownload(const std::string& bName)
{
    static const DownloadProgress kIgnoreProgress = [](std::int64_t, std::int64_t, std::int64_t, std::int32_t) {};
    // The worker checks the body against the server list's entry before it replaces the cached
    // copy, so a wrong body never takes the place of the last good one.
    ExpectedBody expected;
    if (const auto entry = m_preSvrVersions.find(bName); entry != m_preSvrVersions.end())
        expected = {static_cast<std::int64_t>(entry->second.size), entry->second.crc};
    m_downloadManager->AddDownFile(bName, "", Utility::CommonCachePath + bName, expected,
                                   DownloadFinish([this, bName](const std::string&, const std::shared_ptr<DownloadException>& e) {
                                       OnFileDownloaded(bName, e);
                                   }),
                                   kIgnoreProgress);
}

void GamePreUpdate::OnFileDownloaded(const std::string& bName, const std::shared_ptr<DownloadException>& e)
{
    const std::string savePath = Utility::CommonCachePath + bName;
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
    m_downloadedThisUpdate.push_back(savePath);
    const auto percent = static_cast<std::int32_t>(static_cast<float>(nowLoadedBundleNum) / static_cast<float>(totalNeedUpdateNum) * 100.0f);
    OnMsgArrived(PreUpdateType::UpdatePreTips, {FormatTip(Utility::GetLoadingTips("loading", 3), std::to_string(percent))});
    GameLog::Log("preLoad数量   " + std::to_string(nowLoadedBundleNum) + "     " + std::to_string(totalNeedUpdateNum));
    if (nowLoadedBundleNum >= totalNeedUpdateNum) {
        StoreNewLocalList();
        OnMsgArrived(PreUpdateType::LoadAssembly, {});
    }
}

void GamePreUpdate::StoreNewLocalList()
{
    // The list must never name a file that a power cut could still take away: the files first,
    // then the list, written whole beside the old one and renamed over it.
    try {
        for (const std::string& path : m_downloadedThisUpdate)
            Tessera::Common::SyncFile(path);
        const std::vector<std::uint8_t> image = GameAsset::EncodeFileVersion(m_preSvrVersions, static_cast<std::uint8_t>(Utility::XORKey & 0xFF));
        Tessera::Common::WriteFileReplacing(LocalListPath(), image, Tessera::Common::Durability::FlushedWithFolder);
    } catch (const std::exception& error) {
        // The files are in the cache; the old list only makes the next launch compare again.
        GameLog::LogError("the new local version list could not be stored: " + EngineHost::ErrorText(error));
    }
    m_downloadedThisUpdate.clear();
}

} // namespace GamePreUpdate
