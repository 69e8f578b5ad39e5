// The first run of an app version: the common cache is replaced by the resources packaged with
// the app (Android: one archive inside the package; iOS: a few copies), then the version is
// marked as prepared.
#include "launcher/GamePreUpdate.h"

#include "engine/Device.h"
#include "engine/ErrorText.h"
#include "engine/Log.h"
#include "extract/FileExtractManager.h"
#include "launcher/PackagedFiles.h"
#include "log/GameLog.h"
#include "storage/CacheFolders.h"
#include "storage/Utility.h"

#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace GamePreUpdate {

using GameAsset::Utility;
using Tessera::GameAssets::FileExtractManager;

namespace {

constexpr float kAfterFirstRun = 0.18f;
constexpr const char* kIosListName = "FileVersionios.json";

bool Exists(const std::string& path)
{
    std::error_code ignored;
    return std::filesystem::exists(path, ignored);
}

void WriteInstalledVersionMarker(const std::string& marker)
{
    Utility::CreateNeedPathDir(marker);
    std::ofstream(marker, std::ios::binary | std::ios::trunc);
}

// Copies `from` to `to` unless `to` is already there; a missing source is skipped when it is
// optional and an error otherwise.
void CopyUnlessPresent(const std::string& from, const std::string& to, bool sourceRequired)
{
    Utility::CreateNeedPathDir(to);
    if (Exists(to) || (!sourceRequired && !Exists(from)))
        return;
    if (!Exists(from))
        throw std::runtime_error("the app's data holds no " + from);
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::skip_existing);
}

// iOS: the packaged version lists and background pictures into the cache. Throws when a copy
// fails or the app's data lacks its version list.
void CopyPackagedFilesIos()
{
    CopyUnlessPresent(Utility::CommonDataPath + kIosListName, Utility::CommonCachePath + kIosListName, true);
    CopyUnlessPresent(Utility::AssetsDataPath + kIosListName, Utility::AssetsCachePath + kIosListName, false);
    const std::string from = Utility::CommonDataPath + "backgrounds/";
    const std::string to = Utility::CommonCachePath + "backgrounds/";
    GameAsset::CreateFoldersWithoutLinks(to);
    std::error_code missing;
    for (const auto& entry : std::filesystem::directory_iterator(from, missing)) {
        if (!entry.is_regular_file())
            continue;
        std::string target = entry.path().string();
        for (auto at = target.find(from); at != std::string::npos; at = target.find(from, at + to.size()))
            target.replace(at, from.size(), to);
        std::filesystem::copy_file(entry.path(), target, std::filesystem::copy_options::overwrite_existing);
    }
}

} // namespace

void GamePreUpdate::GameInit()
{
    ShowTipsMsg(Utility::GetLoadingTips("loading", 1));
    if (Utility::IsMobileAndroid() || Utility::IsMobileIOS())
        StartTask(CheckIfFirstGame(0.01f));
    else
        OnMsgArrived(PreUpdateType::PreGetCDNInfo, {});
}

EngineHost::Task GamePreUpdate::CheckIfFirstGame(float waitTime)
{
    co_await EngineHost::WaitForSeconds(waitTime);
    if (Exists(InstalledVersionMarkerPath())) {
        EngineHost::Log::Info("不需要解压,进入正常游戏更新逻辑");
        OnMsgArrived(PreUpdateType::PreGetCDNInfo, {});
        co_return;
    }
    EngineHost::Log::Info("第一次进游戏或者版本有更新.......");
    if (Exists(Utility::CacheRootPath)) {
        // A walk of the whole cache: on a worker, while frames go on. No link in it is followed.
        auto removal = std::make_shared<BackgroundWork<bool>>("remove-cache", [folder = Utility::CommonCachePath] {
            std::error_code ignored; // a common folder that is missing or will not go is no reason to stop
            GameAsset::RemoveWithoutFollowing(folder, ignored);
            return true;
        });
        co_await EngineHost::WaitUntil([work = removal.get()] { return work->done(); });
    }
    OnMsgArrived(PreUpdateType::ExtractAsssets, {});
}

void GamePreUpdate::CheckAndDecompressLocalBundles()
{
    const auto postCheckInfoLater = [this] {
        StartTask(WaitForSecondsCallBack(kAfterFirstRun, [this] { OnMsgArrived(PreUpdateType::PreGetCDNInfo, {}); }));
    };
    if (!Utility::IsMobileAndroid()) {
        ShowTipsMsg(Utility::GetLoadingTips("loading", 1));
        // The marker follows the copies: a first run that did not complete is tried again at
        // the next start. Either way the update check follows.
        try {
            CopyPackagedFilesIos();
            WriteInstalledVersionMarker(InstalledVersionMarkerPath());
        } catch (const std::exception& error) {
            Tessera::GameAssets::GameLog::LogError(
                "the first run could not copy the packaged files: " + EngineHost::ErrorText(error));
            ShowAlert(UpdateAlertType::UnZipFileError);
        }
        postCheckInfoLater();
        return;
    }

    // The status line has two stages: the archive taken out of the package, then unpacked.
    auto stage = std::make_shared<ProgressStage>(ProgressStage::CopyArchive);
    const auto tellProgress = [this, stage] {
        OnMsgArrived(PreUpdateType::UpdateTips, {showTips, showPercent});
        LaunchEvents::Progress({.stage = *stage, .percent = showPercent});
    };
    const auto progress = [this, tellProgress](float rate) {
        showPercent = static_cast<std::int32_t>(rate);
        tellProgress();
    };
    showTips = Utility::GetLoadingTips("extract", 1);
    tellProgress();
    Tessera::GameAssets::GameLog::Log("抽取资源", false);
    FileExtractManager::Instance().ExtractFileFromAPK(
        EngineHost::Device::Profile().dataPath, "assets/android0.zip", Utility::CacheRootPath, "android0.zip",
        std::nullopt,
        [this, stage, progress, tellProgress, postCheckInfoLater] {
            showTips = Utility::GetLoadingTips("extract", 2);
            bIsComplete = false;
            showPercent = 0;
            *stage = ProgressStage::Unpack;
            tellProgress();
            FileExtractManager::Instance().DescompressFile(
                Utility::CacheRootPath + "android0", Utility::CacheRootPath, std::nullopt,
                [this, postCheckInfoLater] { StartTask(RemoveArchiveThenMark(postCheckInfoLater)); }, progress,
                [this](const std::string&, const std::exception_ptr&) { ShowAlert(UpdateAlertType::UnZipFileError); });
        },
        progress);
}

EngineHost::Task GamePreUpdate::RemoveArchiveThenMark(std::function<void()> then)
{
    // Unlinking an archive as large as the content takes the file system a while: on a worker.
    auto removal = std::make_shared<BackgroundWork<bool>>(
        "remove-archive", [archive = Utility::CacheRootPath + "android0.zip", marker = InstalledVersionMarkerPath()] {
            std::error_code ignored;
            std::filesystem::remove(archive, ignored);
            WriteInstalledVersionMarker(marker);
            return true;
        });
    co_await EngineHost::WaitUntil([work = removal.get()] { return work->done(); });
    removal->Take();
    then();
}

} // namespace GamePreUpdate
