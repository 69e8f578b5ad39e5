#pragma once

#include "engine/Device.h"
#include "storage/BuildSettings.h"
#include "storage/BundleInfo.h"
#include "storage/FileVersion.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace GameAsset {

// The installed app package could not be opened or read while it was being indexed.
class InstalledPackageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// ClearAppData was asked to delete a folder that is not inside the app's writable folder.
class AppDataPathError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Where every file of the launcher lives, on which platform it runs, and the process-wide values
// that the game's code reads after the launcher has handed over. All members are static.
//
// W, S and D below are the device's writable folder, packaged folder and data path (on Android
// the package file, so D + "!/assets/" addresses what is packaged inside it). Paths are built by
// plain concatenation; every folder field ends with "/".
//
// Initialise() sets every value as the process starts with: folder fields from the current device
// profile, lazily computed values and platform caches unset, empty tables, process-wide values at
// their defaults. Hosts call it after choosing the device profile, tests after each Device::Use.
//
// Fields are written on the main thread only and carry no lock. CreateNeedPathDir,
// RemoveBomHead and RemoveUTF8BOM keep no state and may run on any thread.
class Utility {
public:
    Utility() = delete;

    using TipTable = std::unordered_map<std::string, std::unordered_map<std::int32_t, std::string>>;
    using InstalledFileMap = std::unordered_map<std::string, bool>;

    static void Initialise();

    // Folders of the selected storage area and of both areas ("common", "assets").
    static inline std::string CacheRootPath; // W/Bundles/: splash copies, first-run markers
    static inline std::string CACHE_PATH; // cache folder of the selected area
    static inline std::string CommonCachePath; // W/Bundles/common/: downloads, local version list
    static inline std::string AssetsCachePath; // W/Bundles/assets/
    static inline std::string STREAMING_PATH; // packaged folder of the selected area
    static inline std::string CommonStreamingPath; // S/common/
    static inline std::string DataPath; // data-path folder of the selected area
    static inline std::string CommonDataPath; // D!/assets/common/
    static inline std::string AssetsDataPath; // D!/assets/assets/
    static inline std::string UIPrefabPath; // prefix of interface templates in asset packages
    static inline std::string UIAssetPath; // prefix of interface images in asset packages

    static void SwitchToCommon();
    static void SwitchToAssets();
    // CACHE_PATH when the file is cached, else DataPath when it is there, else ResInPath.
    static std::string GetRootPath(std::string_view path);

    // Computed at first read, fixed afterwards (ResInPath also by its setter and the switches).
    static const std::string& sResIn_Path();
    static const std::string& ResInPath();
    static void SetResInPath(std::string value);
    static const std::string& CommonResInPath();
    static const std::string& AssetsResInPath();
    static const std::string& sFullPlatformName(); // platform name + "/"
    static const std::string& sSceneAssetPath(); // platform name + "/ss/"

    // Platform names; none on a platform the mapping does not name (an absent name concatenates
    // as empty text).
    static std::optional<std::string> GetPlatformForAssetPackages(EngineHost::Platform platform);
    static std::optional<std::string> GetPlatformName();
    static std::optional<std::string> GetTitlePlatformName(); // "Android" on Android

    // Platform tests, each computed once.
    static bool isIOS();
    static bool isAndroid();
    static bool isWindows();
    static bool isOSX();
    static bool IsMobileAndroid();
    static bool IsMobileIOS();
    static constexpr bool isEditor() { return false; }
    static bool IsMobile();

    // Makes sure the folder that will hold the file `path` exists: the last element is always a
    // file name. Raises std::filesystem::filesystem_error when the folder cannot be created.
    static void CreateNeedPathDir(std::string_view path);
    // Strip one leading UTF-8 byte-order mark. RemoveUTF8BOM never copies the bytes: a buffer
    // handed over (moved in) comes back as the same buffer, and a buffer the caller keeps is
    // answered with a view into it.
    static std::string RemoveBomHead(std::string_view str);
    static std::vector<std::uint8_t> RemoveUTF8BOM(std::vector<std::uint8_t>&& bytes);
    static std::span<const std::uint8_t> RemoveUTF8BOM(std::span<const std::uint8_t> bytes);

    // Index of the files inside the installed Android package: lower-case path below the
    // packaged folder. Filled once at launch; raises InstalledPackageError when the package
    // cannot be read (keys added before the failure stay).
    static void CheckInstalledPathFiles();
    static bool IsExistInInstalledDirectory(std::string_view path);
    static const InstalledFileMap& InstallFilesMap() { return sInstallFilesMap; }
    static void SetInstallFilesMap(InstalledFileMap map) { sInstallFilesMap = std::move(map); }

    // Version lists (see storage/FileVersion.h for the layout). The key is a build setting
    // (PREUPDATE_XOR_KEY); only its low byte takes part.
    static constexpr std::uint32_t XORKey = BuildSettings::kXorKey;
    static constexpr std::array<std::uint8_t, 9> sDataHeaders = kFileVersionMagic;
    // Parses a whole list, descrambling `buffer` in place; a caller that needs the file image
    // again keeps its own copy. Errors as DecodeFileVersion.
    static VersionDictionary ReadFileVersion(std::span<std::uint8_t> buffer);
    // Writes `versions` at `path`, over an existing file without truncating it. Refuses a list
    // the format cannot hold before touching the file (errors as EncodeFileVersion); raises
    // std::system_error when the file cannot be opened or written.
    static void WriteFileVersion(const std::string& path, const VersionDictionary& versions);

    // Returning the app to a clean state; for the game's code. Both carry a hot-fix hook: the
    // hot-update code may take the call over. The hot-fix tables sit beside this layer, not
    // below it, so the layer that sees both answers through SetOwnBodyCheck
    // (AppModules::RegisterAppModules, which every launch runs); with no check set, both run.
    //
    // RestartApp relaunches the app: on Android through the activity (EngineHost::AndroidBridge),
    // elsewhere by ending the engine as quitting does (the log file receives what was logged)
    // and starting the program afresh (EngineHost::ProcessRestarter::QuitAndRestart). Bridge
    // errors are raised after the player-class handle has been released.
    static constexpr std::int32_t kRestartAppKeyIdx = 7;
    static constexpr std::int32_t kRestartAppHotFixKey = 187007;
    static void RestartApp();
    // ClearAppData deletes, in this order and each only if it exists, W/Bundles, W/hu, the
    // engine run time's cache folder and W/tempReported, with everything inside. A folder that
    // would lie outside W raises AppDataPathError and nothing more is deleted; a failing
    // deletion raises std::filesystem::filesystem_error. In-memory state is left as it is.
    static constexpr std::int32_t kClearAppDataKeyIdx = 8;
    static constexpr std::int32_t kClearAppDataHotFixKey = 187008;
    static void ClearAppData();
    // Asked with the operation's hot-fix key before RestartApp or ClearAppData does anything:
    // false when hot-update code has taken the call over. May raise; the operation then raises.
    using OwnBodyCheck = std::function<bool(std::int32_t hotFixKey)>;
    static void SetOwnBodyCheck(OwnBodyCheck check) { sOwnBodyCheck = std::move(check); }

    // The launch configuration's texts: tip type to tip id to text. Filled once at launch.
    static inline TipTable sLoadTipsDict;
    // The tip in the current language (id + 1000 × sLanguageId) if there is one, else the tip
    // itself; the empty text when neither exists.
    static std::string GetLoadingTips(std::string_view type, std::int32_t id);

    // Process-wide values; the update-info answer fills most of them, the game's code reads them.
    static inline std::map<std::string, std::string> sAssetPaths;
    static inline std::optional<std::string> sPrivacyUrl;
    static inline std::optional<std::string> sAgreementUrl;
    static inline std::optional<std::string> sDevOpsData;
    static inline std::int32_t sLanguageId = 0;
    static inline std::optional<std::string> sAgeHintMsg;
    // null: none. Defined beside Initialise, so that only its users need the JSON library.
    static nlohmann::json sNoticeData;
    static inline bool IsDirtyWord39 = true;
    static inline std::string sLoginDomain = BuildSettings::kDefaultLoginHost;
    static inline std::optional<std::string> sChargeDomain;
    static inline bool IsIosAudit = false;
    static inline std::int32_t DevOpsPtId = 0;
    static inline std::string sCDNPath;

private:
    // Points the area-dependent fields at the area folder `area` ("common" or "assets").
    static void SwitchToArea(const std::string& area);
    // The device's roots as they were when Initialise ran: W, S and D, and the engine run
    // time's cache folder. Every path of this class comes from these, never from the profile.
    static inline std::string sWritableFolder;
    static inline std::string sRuntimeCacheFolder;
    static inline std::string sPackagedFolder;
    static inline std::string sDataPathRoot;
    static inline OwnBodyCheck sOwnBodyCheck;
    static bool RunsOwnBody(std::int32_t hotFixKey) { return !sOwnBodyCheck || sOwnBodyCheck(hotFixKey); }

    static void ResetPlatformCaches();
    static void ResetProcessValues();

    // Lazily computed values; none until first read.
    static inline std::optional<std::string> m_sResIn_Path;
    static inline std::optional<std::string> sResInPath;
    static inline std::optional<std::string> sCommonResInPath;
    static inline std::optional<std::string> sAssetsResInPath;
    static inline std::optional<std::string> _sFullPlatformName;
    static inline std::optional<std::string> _sSceneAssetPath;

    // Platform name caches: unset while they hold the empty text; none (an unnamed platform)
    // counts as set.
    static inline std::optional<std::string> _platformName = std::string();
    static inline std::optional<std::string> _titlePlatformName = std::string();

    // Platform test caches: computed-flag and value.
    static inline bool _isIOSInit = false, _isIOS = false;
    static inline bool _isAndroidInit = false, _isAndroid = false;
    static inline bool _isWindowsInit = false, _isWindows = false;
    static inline bool _isOSXInit = false, _isOSX = false;
    static inline std::optional<bool> m_isMobileAndroid;
    static inline std::optional<bool> m_isMobileIOS;

    static inline InstalledFileMap sInstallFilesMap;
};

} // namespace GameAsset
