// The choice of files to fetch, their downloads with retries and checks, and the new local list
// once all of them have arrived.
#include "launcher/GamePreUpdate.h"

#include "common/ReplaceFile.h"
#include "engine/Device.h"
#include "engine/ErrorText.h"
#include "engine/Log.h"
#include "launcher/LaunchConfiguration.h"
#include "log/GameLog.h"
#include "storage/FileVersion.h"
#include "storage/Utility.h"

#include <algorithm>
#include <filesystem>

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

void GamePreUpdate::PreCheckUpdate()
{
    if (m_preSvrVersions.empty()) {
        OnMsgArrived(PreUpdateType::LoadAssembly, {});
        return;
    }
    std::string app = EngineHost::Device::Profile().identifier;
    std::replace(app.begin(), app.end(), '.', '_');
    std::vector<std::string> taken;
    for (const auto& [name, server] : m_preSvrVersions) {
        const auto local = m_preLocalVersions.find(name);
        if (local != m_preLocalVersions.end() && local->second.crc == server.crc)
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
    m_downloadManager->AddDownFile(bName, "", Utility::CommonCachePath + bName,
                                   DownloadVerifiedFinish([this, bName](const std::string&, const std::shared_ptr<DownloadException>& e,
                                                                        const BodyDigest& digest) { OnFileDownloaded(bName, e, digest); }),
                                   DownloadProgress([this, bName](std::int64_t received, std::int64_t, std::int64_t, std::int32_t) {
                                       CountReceivedBytes(bName, received);
                                   }));
}

void GamePreUpdate::CountReceivedBytes(const std::string& bName, std::int64_t received)
{
    // A retry that starts over counts from nought again: the figure is what is held, not what
    // crossed the network.
    std::int64_t& held = m_receivedBytesOfFile[bName];
    receivedBytesOfUpdate += received - held;
    held = received;
}

void GamePreUpdate::OnFileDownloaded(const std::string& bName, const std::shared_ptr<DownloadException>& e, const BodyDigest& digest)
{
    const std::string savePath = Utility::CommonCachePath + bName;
    bool failed = e != nullptr;
    if (!failed) {
        // The worker counted and summed the body as it saved it, so no file is read here.
        const auto entry = m_preSvrVersions.find(bName);
        const bool matches = entry != m_preSvrVersions.end() && digest.length == static_cast<std::int64_t>(entry->second.size)
            && digest.crc32 == entry->second.crc;
        if (!matches) {
            failed = true;
            EngineHost::Log::Warning("downloaded " + bName + " does not match the server list (" + std::to_string(digest.length)
                                     + " bytes); deleted");
            std::error_code ignored;
            std::filesystem::remove(savePath, ignored);
        }
    }
    if (failed) {
        ++nowErrorNums;
        if (nowErrorNums >= maxErrorNums) {
            GameLog::LogError("下载文件出错   " + (e ? EngineHost::ErrorText(*e) : bName));
            return;
        }
        GameLog::Log("下载失败重新加入 " + bName);
        PreAddToDownload(bName);
        return;
    }

    ++nowLoadedBundleNum;
    CountReceivedBytes(bName, digest.length);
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
