/*
 * Builds the launcher's folder paths from the device's root folders and picks the root that holds
 * a given file. Initialise copies the roots out of the device profile and derives the fixed paths;
 * SwitchToArea later redirects the area-dependent ones to "common" or "assets". The ResIn paths
 * and platform prefixes are instead built at first read and kept until Initialise drops them.
 * Initialise also runs once during static initialisation, so the fields hold values before main
 * starts.
 */
#include "storage/Utility.h"

#include "common/Files.h"
#include "storage/CacheFolders.h"

#include <nlohmann/json.hpp>

#include <filesystem>

namespace GameAsset {

// Has to stay above kUtilityInitialised: variables of one source file are constructed in order,
// and Initialise assigns to this one while static initialisation is still going on.
nlohmann::json Utility::sNoticeData;

void Utility::Initialise()
{
    // The roots are copied, so a profile chosen later changes no path until Initialise runs again.
    const EngineHost::DeviceProfile& device = EngineHost::Device::Profile();
    sWritableFolder = device.writableFolder;
    sRuntimeCacheFolder = device.runtimeCacheFolder;
    sPackagedFolder = device.packagedFolder;
    sDataPathRoot = device.dataPath;
    const std::string& writable = sWritableFolder;
    const std::string& packaged = sPackagedFolder;
    const std::string packagedAssets = sDataPathRoot + "!/assets/";

    CacheRootPath = writable + "/Bundles/";
    // No area is selected yet: CACHE_PATH, STREAMING_PATH and DataPath name the parent of both
    // areas until the first switch.
    CACHE_PATH = writable + "/Bundles/";
    CommonCachePath = writable + "/Bundles/common/";
    AssetsCachePath = writable + "/Bundles/assets/";
    STREAMING_PATH = packaged + "/";
    CommonStreamingPath = packaged + "/common/";
    DataPath = packagedAssets;
    CommonDataPath = packagedAssets + "common/";
    AssetsDataPath = packagedAssets + "assets/";
    UIPrefabPath = "Assets/Assets/ResourcesAB/UIPrefabs/";
    UIAssetPath = "Assets/Assets/ResourcesAB/UISprites/";

    // These derive from the packaged folder or the platform name; left set, they would keep
    // answering for the previous profile.
    m_sResIn_Path.reset();
    sResInPath.reset();
    sCommonResInPath.reset();
    sAssetsResInPath.reset();
    _sFullPlatformName.reset();
    _sSceneAssetPath.reset();

    ResetPlatformCaches();
    sInstallFilesMap.clear();
    sLoadTipsDict.clear();
    ResetProcessValues();
}

// Repeats the defaults given in Utility.h. A process-wide value added there needs its line here
// too, or it survives Initialise.
void Utility::ResetProcessValues()
{
    sAssetPaths.clear();
    sPrivacyUrl.reset();
    sAgreementUrl.reset();
    sDevOpsData.reset();
    sLanguageId = 0;
    sAgeHintMsg.reset();
    sNoticeData = nullptr;
    IsDirtyWord39 = true;
    sLoginDomain = BuildSettings::kDefaultLoginHost;
    sChargeDomain.reset();
    IsIosAudit = false;
    DevOpsPtId = 0;
    sCDNPath.clear();
}

void Utility::SwitchToCommon() { SwitchToArea("common"); }

void Utility::SwitchToAssets() { SwitchToArea("assets"); }

void Utility::SwitchToArea(const std::string& area)
{
    CACHE_PATH = sWritableFolder + "/Bundles/" + area + "/";
    // Built from sResIn_Path(), which has no area in it, and not from ResInPath(). With packaged
    // folder "/s", switching to common and then to assets gives "/s/assets/", not
    // "/s/common/assets/".
    SetResInPath(sResIn_Path() + area + "/");
    STREAMING_PATH = sPackagedFolder + "/" + area + "/";
    DataPath = sDataPathRoot + "!/assets/" + area + "/";
    UIPrefabPath = "resourcesab/uiprefabs/";
    UIAssetPath = "resourcesab/uisprites/";
}

// Returns the root alone, without `path`. The cached copy wins over the packaged one, and the last
// fallback is returned without testing that the file is there.
std::string Utility::GetRootPath(std::string_view path)
{
    if (Tessera::Common::FileExists(CACHE_PATH + std::string(path)))
        return CACHE_PATH;
    if (Tessera::Common::FileExists(DataPath + std::string(path)))
        return DataPath;
    return ResInPath();
}

const std::string& Utility::sResIn_Path()
{
    if (!m_sResIn_Path)
        m_sResIn_Path = sPackagedFolder + "/";
    return *m_sResIn_Path;
}

// The reference leads to the stored string: a later switch or SetResInPath changes the text behind
// it, and Initialise invalidates it. Copy it to keep a value.
const std::string& Utility::ResInPath()
{
    if (!sResInPath)
        sResInPath = sResIn_Path();
    return *sResInPath;
}

void Utility::SetResInPath(std::string value) { sResInPath = std::move(value); }

const std::string& Utility::CommonResInPath()
{
    if (!sCommonResInPath)
        sCommonResInPath = sResIn_Path() + "common/";
    return *sCommonResInPath;
}

const std::string& Utility::AssetsResInPath()
{
    if (!sAssetsResInPath)
        sAssetsResInPath = sResIn_Path() + "assets/";
    return *sAssetsResInPath;
}

const std::string& Utility::sFullPlatformName()
{
    if (!_sFullPlatformName)
        _sFullPlatformName = GetPlatformName().value_or("") + "/";
    return *_sFullPlatformName;
}

const std::string& Utility::sSceneAssetPath()
{
    if (!_sSceneAssetPath)
        _sSceneAssetPath = GetPlatformName().value_or("") + "/ss/";
    return *_sSceneAssetPath;
}

void Utility::CreateNeedPathDir(std::string_view path)
{
    // "W/Bundles/a.ab" gives the folder "W/Bundles". For "/a.ab" the folder is empty and nothing
    // needs creating.
    const std::size_t lastSeparator = path.rfind('/');
    const std::string_view folder = lastSeparator == std::string_view::npos ? path : path.substr(0, lastSeparator);
    if (folder.empty())
        return;
    // Inside the cache no link is followed: a planted one would lead the write elsewhere.
    CreateFoldersWithoutLinks(std::filesystem::path{std::string(folder)});
}

} // namespace GameAsset

namespace {
// The values the process starts with, from the device profile in force at static
// initialisation; hosts and tests call Initialise() again once they have chosen a profile.
[[maybe_unused]] const bool kUtilityInitialised = (GameAsset::Utility::Initialise(), true);
} // namespace
