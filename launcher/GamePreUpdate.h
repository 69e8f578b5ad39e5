#pragma once

#include "assets/AssetsLoader.h"
#include "common/Arguments.h"
#include "download/DownloadException.h"
#include "download/PreDownloadManager.h"
#include "download/ServerCertificateValidation.h"
#include "engine/Component.h"
#include "engine/Math.h"
#include "engine/Ref.h"
#include "engine/Sprite.h"
#include "engine/Task.h"
#include "engine/ui/Button.h"
#include "engine/ui/Image.h"
#include "engine/ui/Text.h"
#include "engine/video/VideoPlayer.h"
#include "engine/web/WebRequest.h"
#include "launcher/BackgroundWork.h"
#include "launcher/CacheFlushAhead.h"
#include "launcher/CachedFilesCheck.h"
#include "launcher/ContentHosts.h"
#include "delta/PatchIndex.h"
#include "fileio/AsyncFileOperate.h"
#include "launcher/LaunchEvents.h"
#include "launcher/LaunchSettings.h"
#include "launcher/PatchApplyQueue.h"
#include "launcher/PreUpdateTypes.h"
#include "storage/BundleInfo.h"
#include "storage/ReleaseManifest.h"
#include "views/SplashMovie.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace Tessera::GameAssets {
struct AsyncFileOperateCallback;
}

namespace GamePreUpdate {

// The version list's file name, the same in the cache and on the content server.
std::string VersionListName();

// `expected` with the SHA-256 that `manifest` (may be null) signed for `name`.
ExpectedBody WithSignedDigest(
    ExpectedBody expected, const GameAsset::ReleaseManifest* manifest, const std::string& name);

// What the launcher scene supplies to its driver; the driver never assigns these. The indicator
// images and their frames may be absent; the rest are required.
struct LauncherSceneReferences {
    using Sprites = std::vector<std::shared_ptr<EngineHost::Sprite>>;

    EngineHost::Ref<EngineHost::Image> m_bgImage;
    EngineHost::Ref<EngineHost::Image> m_alertPanel;
    EngineHost::Ref<EngineHost::Button> m_btnConfirm;
    EngineHost::Ref<EngineHost::Button> m_btnCancel;
    EngineHost::Ref<EngineHost::Text> m_alertMsg;
    EngineHost::Ref<EngineHost::Text> m_rectMsg;
    EngineHost::Ref<EngineHost::Image> m_rectPanel;
    EngineHost::Ref<PreDownloadManager> m_downloadManager;
    EngineHost::Ref<AssetsLoader> m_assetsLoader;
    EngineHost::Ref<EngineHost::Image> m_splashImage;
    EngineHost::Ref<Tessera::Component::SplashMovie> m_splashMovie;
    EngineHost::Ref<EngineHost::Image> m_animImage1;
    Sprites m_loadSprs1;
    EngineHost::Ref<EngineHost::Image> m_animImage2;
    Sprites m_loadSprs2;
    EngineHost::Ref<EngineHost::Image> m_animImage3;
    Sprites m_loadSprs3;
    EngineHost::Ref<EngineHost::Image> m_rotateImage1;
    EngineHost::Ref<EngineHost::Image> m_rotateImage2;
    EngineHost::Ref<EngineHost::Image> m_rotateImage3;
};

// The launcher's driver: one component of the launcher scene that takes the launch from the
// splash to the game scene. The launch advances by messages (OnMsgArrived), each handled at once
// inside the call that posts it; the per-frame step adds the splash fade, the network gate, the
// loading animation, the pumps of the extraction and file read services and the escalation of
// download failures. Everything runs on the main thread.
//
// The phases live in one file each: GamePreUpdate.cpp (messages, frame step, alert, timers),
// GamePreUpdateSplash.cpp, GamePreUpdateConfig.cpp, GamePreUpdateFirstRun.cpp,
// GamePreUpdateUpdateCheck.cpp, GamePreUpdateManifest.cpp, GamePreUpdateDownloads.cpp and
// GamePreUpdateCode.cpp.
class GamePreUpdate : public EngineHost::Component, public LauncherSceneReferences {
public:
    using Arguments = Tessera::Common::Arguments;
    using SceneReferences = LauncherSceneReferences;

    // The settings in force when the driver is made (LaunchSettings::Current()) stay its own.
    explicit GamePreUpdate(SceneReferences scene = {});
    ~GamePreUpdate() override;

    // The update-info script. Its default is a setting of the build (LaunchSettings); the launch
    // configuration replaces it unless the settings fix it (LaunchSettings::updateInfoUrlOverride).
    static inline std::string sGetUpdateUrl = LaunchSettings::BuildDefaults().updateInfoUrl;

    // The signed release manifest this launch took; null before it, or without a public key.
    const GameAsset::ReleaseManifest* AcceptedManifest() const { return m_manifest.get(); }

    // ---- state machine (GamePreUpdate.cpp)
    void OnMsgArrived(PreUpdateType type, const Arguments& args);
    // Puts up the alert of `type` with its text among the "error" tips, or with `text`.
    void ShowAlert(UpdateAlertType type);
    void ShowAlert(UpdateAlertType type, const std::string& text);
    // The alert panel, shown or hidden, and those who watch the launch told.
    void PutUpAlert(const LaunchAlert& alert);
    void TakeDownAlert();
    // The status line's text, and those who watch the launch told.
    void ShowTipsMsg(const std::string& msg);
    EngineHost::TaskHandle StepTimer(float time, std::function<void()> callBack);
    EngineHost::Task WaitForSecondsCallBack(float time, std::function<void()> callBack);
    void InitComponents();
    void OnConfirmClick();
    void OnCancelClick();
    void InitFlags();

    // ---- splash (GamePreUpdateSplash.cpp)
    void LoadSplashImage();
    void LoadSplash();
    void LoadMovie();
    void PlaySplashMovie();
    void ChangeSplashAlpha(float alpha);
    void OnVideoPlayerError(EngineHost::VideoPlayer& source, const std::string& message);

    // ---- launch configuration (GamePreUpdateConfig.cpp)
    void LoadLoadingTips();
    void OnLoadLoadingTips(const std::string& xmlstring);
    EngineHost::Task GetXMLConfigBack(std::function<void()> callBack);
    void OnXMLConfigLoaded();
    void LoadBgImage();

    // ---- first run (GamePreUpdateFirstRun.cpp)
    void GameInit();
    EngineHost::Task CheckIfFirstGame(float waitTime);
    void CheckAndDecompressLocalBundles();
    // The unpacked archive removed and the version marked on a worker, then `then`.
    EngineHost::Task RemoveArchiveThenMark(std::function<void()> then);

    // ---- update check (GamePreUpdateUpdateCheck.cpp, GamePreUpdateDownloads.cpp)
    void PreLoadVersion();
    EngineHost::Task PreGetCDNInfo();
    void PreCheckUpdate();
    // Tells those who watch the launch how far the downloads have come.
    void TellDownloadProgress() const;
    void PreAddToDownload(const std::string& bName);
    void QueueTransferFrom(const std::string& base, const std::string& bName);
    static bool CheckValidationResult(const std::string& sender, const ServerCertificate& certificate,
        const CertificateChain& chain, SslPolicyErrors errors);

    // ---- before the downloads (GamePreUpdateBeforeDownloads.cpp)
    // Room in the cache for `roomBytes` (and the margin), then on mobile data the player's
    // consent to fetch `fetchBytes`: the wait ends when the downloads may start. A player who
    // cancels quits.
    EngineHost::WaitUntil RoomAndConsentFor(std::int64_t roomBytes, std::int64_t fetchBytes);
    // Whether the downloads may start without that wait: `freeBytes`, measured on a worker,
    // leaves room for `roomBytes`, and no consent to fetch `fetchBytes` is to be asked.
    bool MayStartDownloadsAtOnce(
        std::int64_t roomBytes, std::int64_t fetchBytes, std::optional<std::uint64_t> freeBytes) const;

    // ---- code and game scene (GamePreUpdateCode.cpp)
    void LoadAssembly();
    void LoadGameScene();
    // Whether a signature check of the code pack or the scene package is running on a worker.
    bool signatureCheckPending() const { return m_signatureChecksPending > 0; }

    std::int32_t m_curLoadIdx1 = 0;
    std::int32_t m_curLoadIdx2 = 0;
    std::int32_t m_curLoadIdx3 = 0;

    // ---- state
    UpdateState m_upState = UpdateState::Free; // never changed
    PreUpdateType m_curMsgType = PreUpdateType::None; // the message entered last
    UpdateAlertType m_alertType = UpdateAlertType::None;
    float m_splashShowtime = 0;
    bool m_loadedTips = false;
    GameAsset::VersionDictionary m_preLocalVersions;
    GameAsset::VersionDictionary m_preSvrVersions;
    bool bIsComplete = false; // nothing reads it
    std::string showTips = "等待中";
    std::int32_t showPercent = 0;
    std::uint32_t maxTryTimes = 5;
    std::uint32_t curTimes = 0;
    std::shared_ptr<EngineHost::WebRequest> wwwGetServerInfo;
    bool errorTag = false;
    std::int32_t maxErrorNums = 10;
    std::int32_t nowErrorNums = 0;
    std::int32_t totalNeedUpdateNum = 0;
    std::int32_t nowLoadedBundleNum = 0;
    // Bytes of this update's files received so far, as their transfers report them (a resumed
    // body counts what it kept); an arrived file counts its whole length. For hosts that show
    // the downloads' progress.
    std::int64_t receivedBytesOfUpdate = 0;
    // What this update fetches: patches and whole files, raised when a patch is given up for
    // its whole file.
    std::int64_t bytesToFetchOfUpdate = 0;
    // What this update would fetch without patches: the listed bytes of its files.
    std::int64_t bytesOfUpdateAsWholeFiles = 0;
    // Files of this update fetched as a patch and applied to the cached copy.
    std::int32_t filesPatched = 0;
    EngineHost::Vector3 roateAngle{0, 0, -2};
    float m_deltaTime = -10000;
    bool m_isCheckNetWork = true;
    float m_splashTime = 2;
    float m_lightTime = 1;

protected:
    // Creation step: orientation, log file, storage area and package index, configuration.
    void Awake() override;
    // Per-frame step: gate, splash fade, animation, pumps, download error escalation.
    void Update() override;

private:
    // Content hosts (GamePreUpdateContentHosts.cpp). The host of a new transfer; the next host
    // after a failure of `base` (counted against it); whether one of them is an https address.
    std::string ContentBaseForNewTransfers();
    std::optional<std::string> NextContentHostAfterFailure(const std::string& base);
    bool AnyContentHostIsHttps() const;
    // A file's transfer from `base` ended: true when it failed there for a reason of the host and
    // was queued again on the next host, in which case it does not count as a failure.
    bool TriedOnNextHost(
        const std::string& bName, const std::string& base, const std::shared_ptr<DownloadException>& e);
    // The server list from `base`, then its reading; a failure of the host's moves to the next.
    EngineHost::Task FetchServerList(std::string base);
    // The release (the server list, with a key its manifest too) failed on `base` for a reason
    // of the host: counted against it, and the next host, if any, is asked for the whole
    // release, so that a list and the manifest it is checked against come from one host.
    std::optional<std::string> AskNextHostForRelease(const std::string& base);
    // The content host a server-list request went to ("" for another request).
    static std::string ServerListHost(const EngineHost::WebRequest& request);
    // A server list that came from a host and does not read: true when the next host is asked.
    bool TriedServerListOnNextHost(const std::shared_ptr<EngineHost::WebRequest>& request);

    // Before the downloads: the checks in order, then m_downloadsMayStart.
    EngineHost::Task CheckRoomAndConsent(std::int64_t roomBytes, std::int64_t fetchBytes);
    // Shows an alert that asks (`text` in place of its tip); the wait ends when it is confirmed,
    // and the alert is gone then.
    EngineHost::WaitUntil Ask(UpdateAlertType type, const std::string& text);
    // The confirm button, when an alert that asks is up.
    void AnswerQuestion();

    void StepLoadingAnimation();
    void EscalateDownloadErrors();
    static void StepAnimation(
        const EngineHost::Ref<EngineHost::Image>& image, const Sprites& frames, std::int32_t& index);

    // Update check helpers.
    std::string LocalListPath() const;
    std::shared_ptr<EngineHost::WebRequest> SendWithTimeLimit(const std::string& url, std::size_t maximumBytes);
    void ApplyServerList(std::shared_ptr<EngineHost::WebRequest> request);
    // The server list did not come or does not read: another pass while attempts remain, else
    // the launch goes on with the cached files.
    void RetryOrUseCache(const std::shared_ptr<EngineHost::WebRequest>& request);
    // `listedBytes`: the size the server list gives the file, taken when it was queued.
    void OnFileDownloaded(
        const std::string& bName, std::int64_t listedBytes, const std::shared_ptr<DownloadException>& e);
    std::shared_ptr<DownloadFileInfo> NewDownloadRequest(
        const std::string& cdnPath, const std::string& bName, const ExpectedBody& expected);
    // What a transfer of `bName` ended with, on the main thread: the bytes it holds (on success
    // the listed ones) and its failure.
    using TransferEnded = void (GamePreUpdate::*)(
        const std::string& bName, std::int64_t heldBytes, const std::shared_ptr<DownloadException>& e);
    // A transfer of `path` (below `cdnPath`) for `bName` into `savePath`, its bytes counted in
    // receivedBytesOfUpdate, moved to the next host on a host's failure, else handed to `ended`.
    std::shared_ptr<DownloadFileInfo> NewTransferRequest(const std::string& cdnPath, const std::string& path,
        const std::string& bName, const std::string& savePath, const ExpectedBody& expected, TransferEnded ended);
    // Stepped tasks around the work on a worker: the server list decoded; the lists compared
    // and the changed files queued; the files flushed and the new local list stored, then the
    // code loaded.
    EngineHost::Task ReadServerList(std::shared_ptr<EngineHost::WebRequest> request);
    EngineHost::Task CompareListsThenDownload();
    EngineHost::Task StoreNewLocalListThenLoad();
    // The flush of the cache's file system: the settings' one, else the system's (syncfs).
    CacheFlushAhead::Flush CacheFlush() const;
    // Main thread: the local list read by PreLoadVersion, once the read has ended.
    void TakeLocalList();

    // Release manifest (GamePreUpdateManifest.cpp). With a public key set, the server list is
    // checked against the signed manifest before the comparison; a refusal ends in the network
    // alert with nothing fetched.
    bool ManifestRequired() const;
    // The manifest and its signature from `base`, the host the server list came from.
    EngineHost::Task FetchAndCheckManifest(std::string base);
    // The manifest from `base` did not come or does not stand: the next host is asked for the
    // release, the refusal logged; with no host left, the release is refused.
    void RefuseReleaseFrom(const std::string& base, const std::string& why, bool answered);
    void RefuseRelease(const std::string& why);
    std::filesystem::path AcceptedReleasePath() const;
    // Once the update is over: the accepted manifest with its entries (for a worker to free),
    // leaving its number and expiry in m_manifest; null when none was accepted.
    std::shared_ptr<const GameAsset::ReleaseManifest> TakeManifestEntries();
    // The manifest accepted in this launch; null without a public key. The manifest is not
    // changed once set, so that the comparison's worker may read it.
    std::shared_ptr<const GameAsset::ReleaseManifest> m_manifest;

    // Patches (GamePreUpdatePatches.cpp). With changed files whose cached copy may be a base,
    // the patch index is asked for from the serving host; each such file is then fetched as its
    // patch and applied on the patch thread, falling back to the whole file on any failure.
    EngineHost::WaitUntil PatchIndexFetched();
    EngineHost::Task FetchPatchIndex();
    std::filesystem::path PatchWorkFolder() const;
    std::shared_ptr<DownloadFileInfo> NewPatchRequest(
        const std::string& cdnPath, const std::string& bName, const Tessera::Delta::PatchEntry& patch);
    void OnPatchDownloaded(
        const std::string& bName, std::int64_t heldBytes, const std::shared_ptr<DownloadException>& e);
    EngineHost::Task TakePatchApplies();
    void FallBackToWholeFile(const std::string& bName, const std::string& why);
    bool m_patchIndexFetched = false;
    std::shared_ptr<const Tessera::Delta::PatchIndex> m_patchIndex; // null: none served or read
    // name -> the patch it is fetched by, while it is; a file that fell back is not here.
    std::unordered_map<std::string, Tessera::Delta::PatchEntry> m_patches;
    PatchApplyQueue m_patchApplies;
    std::int32_t m_patchAppliesPending = 0; // handed to m_patchApplies and not taken back

    // Code loading helpers.
    // `verified`, when set, is the pack's content already checked against its signature: the
    // pack is read from it, never again from the file.
    void QueueCodePackRead(
        const std::string& loadPath, const std::string& zipName, Tessera::GameAssets::ByteArray verified = nullptr);
    void VerifyThenQueueCodePack(const std::string& loadPath, const std::string& zipName);
    // With a public key set: the scene package is opened from bytes checked against its signature.
    void LoadSignedGameScene(const std::string& packagePath);
    // Checks on a worker that `signature` is the launch key's signature over `content`, then
    // calls `then` on the main thread with why it is not ("" when it is).
    EngineHost::Task CheckSignatureThen(std::shared_ptr<const std::vector<std::uint8_t>> content,
        std::vector<std::uint8_t> signature, std::function<void(const std::string& why)> then);
    // The game scene package did not open: said, and the switch is asked for all the same.
    void SceneNotOpened(const std::exception& error);
    void OnCodePackEntry(const Tessera::GameAssets::AsyncFileOperateCallback& op, int mode);

    const LaunchSettings m_settings;
    // The local list being read since PreLoadVersion, with the files of it that the cache does
    // not hold as listed, and a warning when it did not read.
    struct LocalListRead {
        GameAsset::VersionDictionary list;
        std::unordered_set<std::string> notAsListed;
        std::string warning;
    };
    std::unique_ptr<BackgroundWork<LocalListRead>> m_localListRead;
    std::unordered_set<std::string> m_notAsListed; // taken with the local list, until the comparison
    std::unique_ptr<BackgroundWork<bool>> m_listsFreed; // the lists freed once the update is over
    // Flushes the cache while the update's files land; stopped by the flush at the update's end.
    std::shared_ptr<CacheFlushAhead> m_flushAhead;
    // Bytes of a file held by a transfer, counted in receivedBytesOfUpdate (main thread).
    struct HeldBytes {
        std::int64_t bytes = 0;
        bool known = false; // what a failed transfer of the file held has been taken over
    };
    // save path -> bytes its failed transfer held, until a retry takes them over
    std::unordered_map<std::string, std::int64_t> m_heldByFailedTransfers;
    bool m_videoErrorRegistered = false;
    bool m_downloadsMayStart = false; // the checks before the downloads have passed
    ContentHosts m_contentHosts;
    std::string m_releaseHost; // the content address that served the server list taken

    enum class Question {
        None,
        Open, // an alert that asks is up
        Confirmed, // and its confirm button was pressed; the asking task takes the answer
    };
    Question m_question = Question::None;
    AssetsLoader::LoadedDone m_sceneHandler; // made on first use
    int m_signatureChecksPending = 0;
};

} // namespace GamePreUpdate
