/*
 * Checks the static folder paths that Utility derives from the current device profile, and the
 * helpers that use them. UseDevice starts each scenario with a fresh set of paths; SwitchToAssets
 * and SwitchToCommon then redirect the selected folders, while the fixed ones must stay the same.
 * Further tests cover values kept after their first read, the search order of GetRootPath, folder
 * creation and the reset done by Initialise. Since this state is shared by the whole process, a
 * path has to be read after the switch it depends on.
 */
#include "storage/Utility.h"

#include "DeviceProfileFixture.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>

using EngineHost::Device;
using EngineHost::DeviceProfile;
using EngineHost::Platform;
using GameAsset::Utility;
using TestSupport::TempDir;
using TestSupport::WriteFile;

namespace {

class UtilityPathsTest : public StorageTest::DeviceProfileFixture {
protected:
    TempDir root;
};

// Every folder field of one area selection, in terms of W, S and D.
struct Folders {
    std::string cachePath, resInPath, streamingPath, dataPath, uiPrefabPath, uiAssetPath;
};

// These fields do not depend on the selected area, so the same expectations are repeated at the
// start and after each switch. w, s and d are the profile's writable folder, packaged folder and
// data path.
void ExpectFixedFolders(const std::string& w, const std::string& s, const std::string& d, const std::string& label)
{
    EXPECT_EQ(Utility::CacheRootPath, w + "/Bundles/") << label;
    EXPECT_EQ(Utility::CommonCachePath, w + "/Bundles/common/") << label;
    EXPECT_EQ(Utility::AssetsCachePath, w + "/Bundles/assets/") << label;
    EXPECT_EQ(Utility::CommonStreamingPath, s + "/common/") << label;
    EXPECT_EQ(Utility::CommonDataPath, d + "!/assets/common/") << label;
    // The repeated "assets" is intended: the first is the folder inside the package, after the
    // "!/" that ends the archive's path, and the second is the area's own folder.
    EXPECT_EQ(Utility::AssetsDataPath, d + "!/assets/assets/") << label;
    EXPECT_EQ(Utility::sResIn_Path(), s + "/") << label;
    EXPECT_EQ(Utility::CommonResInPath(), s + "/common/") << label;
    EXPECT_EQ(Utility::AssetsResInPath(), s + "/assets/") << label;
}

// Covers the fields that a switch of area replaces. The label carries the platform and the step,
// since one test calls this many times.
void ExpectSelected(const Folders& expected, const std::string& label)
{
    EXPECT_EQ(Utility::CACHE_PATH, expected.cachePath) << label;
    EXPECT_EQ(Utility::ResInPath(), expected.resInPath) << label;
    EXPECT_EQ(Utility::STREAMING_PATH, expected.streamingPath) << label;
    EXPECT_EQ(Utility::DataPath, expected.dataPath) << label;
    EXPECT_EQ(Utility::UIPrefabPath, expected.uiPrefabPath) << label;
    EXPECT_EQ(Utility::UIAssetPath, expected.uiAssetPath) << label;
}

TEST_F(UtilityPathsTest, EveryAreaOnEveryKindOfPlatform)
{
    struct Case {
        const char* name;
        DeviceProfile profile;
        const char* fullPlatformName;
        const char* sceneAssetPath;
    };
    // Platform::Other has no name, so its full platform name shrinks to the bare "/" and the scene
    // path to "/ss/".
    const Case kCases[] = {
        {"android", DeviceProfile::Android(root.path()), "android/", "android/ss/"},
        {"ios", DeviceProfile::IOS(root.path()), "ios/", "ios/ss/"},
        {"unnamed", DeviceProfile::Desktop(Platform::Other, root.path()), "/", "/ss/"},
    };
    for (const Case& c : kCases) {
        // The previous round ended in the common area, so the selection must go back to its
        // starting state before the "at start" checks.
        UseDevice(c.profile);
        const std::string w = c.profile.writableFolder, s = c.profile.packagedFolder, d = c.profile.dataPath;
        const std::string label = c.name;

        ExpectFixedFolders(w, s, d, label + " at start");
        // Before any switch the selected folders are the roots themselves with no area folder, and
        // the UI folders still have their mixed-case "Assets/Assets/" form.
        ExpectSelected({w + "/Bundles/", s + "/", s + "/", d + "!/assets/", "Assets/Assets/ResourcesAB/UIPrefabs/",
                           "Assets/Assets/ResourcesAB/UISprites/"},
            label + " at start");
        EXPECT_EQ(Utility::sFullPlatformName(), c.fullPlatformName) << label;
        EXPECT_EQ(Utility::sSceneAssetPath(), c.sceneAssetPath) << label;

        Utility::SwitchToAssets();
        ExpectFixedFolders(w, s, d, label + " in assets");
        ExpectSelected({w + "/Bundles/assets/", s + "/assets/", s + "/assets/", d + "!/assets/assets/",
                           "resourcesab/uiprefabs/", "resourcesab/uisprites/"},
            label + " in assets");

        // Switching straight from one area to the other shows that the area folder is replaced and
        // not appended: the cache path becomes W/Bundles/common/ and not W/Bundles/assets/common/.
        Utility::SwitchToCommon();
        ExpectFixedFolders(w, s, d, label + " in common");
        ExpectSelected({w + "/Bundles/common/", s + "/common/", s + "/common/", d + "!/assets/common/",
                           "resourcesab/uiprefabs/", "resourcesab/uisprites/"},
            label + " in common");
    }
}

TEST_F(UtilityPathsTest, AndroidPathsAddressThePackage)
{
    UseDevice(DeviceProfile::Android(root.path()));
    // Spelled out from the temporary root instead of read from the profile, so this test also pins
    // the values that DeviceProfile::Android supplies: base.apk for the package and files for the
    // writable folder.
    const std::string apk = (root.path() / "base.apk").string();
    Utility::SwitchToCommon();
    EXPECT_EQ(Utility::CommonDataPath, apk + "!/assets/common/");
    // The packaged folder is a jar URL while CommonDataPath is a plain path, although both lead to
    // the same folder inside the package.
    EXPECT_EQ(Utility::ResInPath(), "jar:file://" + apk + "!/assets/common/");
    EXPECT_EQ(Utility::CommonCachePath, (root.path() / "files").string() + "/Bundles/common/");
}

TEST_F(UtilityPathsTest, ResInPathSetterAndLazyValuesStayFixed)
{
    UseDevice(DeviceProfile::IOS(root.path()));
    // This first call fixes the value; the later checks compare with it after the setter and after
    // a change of device.
    const std::string first = Utility::sResIn_Path();
    EXPECT_EQ(Utility::sFullPlatformName(), "ios/");
    // The setter replaces only the selected folder. The root returned by sResIn_Path must not
    // follow it.
    Utility::SetResInPath("elsewhere/");
    EXPECT_EQ(Utility::ResInPath(), "elsewhere/");
    EXPECT_EQ(Utility::sResIn_Path(), first);

    // Read once, kept even when the device later reports other roots.
    Device::Use(DeviceProfile::Android(root.path() / "other"));
    // Device::Use changes the device alone. Unlike UseDevice, it leaves the values Utility has
    // already worked out in place.
    EXPECT_EQ(Utility::sResIn_Path(), first);
    EXPECT_EQ(Utility::sFullPlatformName(), "ios/");
}

TEST_F(UtilityPathsTest, GetRootPathPrefersTheCacheThenTheDataPath)
{
    UseDevice(DeviceProfile::IOS(root.path()));
    Utility::SwitchToCommon();
    WriteFile(Utility::CACHE_PATH + "both.txt", "cached");
    WriteFile(Utility::DataPath + "both.txt", "packaged");
    WriteFile(Utility::DataPath + "packaged.txt", "packaged");
    // An existing folder in the cache with a file's name catches a lookup that asks only whether
    // the path exists.
    std::filesystem::create_directories(Utility::CACHE_PATH + "folder.txt");

    struct Case {
        const char* path;
        std::string expected;
    };
    // The answer is the root folder and not the full path. ResInPath is the last resort and is
    // returned without the file being found there, as missing.txt shows.
    const Case kCases[] = {
        {"both.txt", Utility::CACHE_PATH}, {"packaged.txt", Utility::DataPath}, {"missing.txt", Utility::ResInPath()},
        {"folder.txt", Utility::ResInPath()}, // a folder is no file
    };
    for (const Case& c : kCases)
        EXPECT_EQ(Utility::GetRootPath(c.path), c.expected) << c.path;
}

TEST_F(UtilityPathsTest, CreateNeedPathDirTreatsTheLastElementAsAFile)
{
    const std::string base = root.str();
    struct Case {
        std::string path;
        std::string created; // empty: nothing is created
        std::string notCreated;
    };
    // Whatever follows the last slash counts as the file, with or without an extension: "/f/g"
    // creates only f, and "/d/e/" creates e as well because nothing follows its last slash. An
    // empty path does nothing and does not throw.
    const Case kCases[] = {
        {base + "/a/b/c.txt", base + "/a/b", base + "/a/b/c.txt"},
        {base + "/d/e/", base + "/d/e", ""},
        {base + "/f/g", base + "/f", base + "/f/g"},
        {base + "/Bundles/flash", base + "/Bundles", base + "/Bundles/flash"},
        {base + "/a/b/again.txt", base + "/a/b", ""}, // an existing folder is left as it is
        {"", "", ""},
    };
    // Written before the loop, so a/b already holds a file when the cases ask for that folder; the
    // final check shows that it was not cleared.
    WriteFile(root / "a" / "b" / "kept.txt", "kept");
    for (const Case& c : kCases) {
        Utility::CreateNeedPathDir(c.path);
        if (!c.created.empty()) {
            EXPECT_TRUE(std::filesystem::is_directory(c.created)) << c.path;
        }
        if (!c.notCreated.empty()) {
            EXPECT_FALSE(std::filesystem::exists(c.notCreated)) << c.path;
        }
    }
    EXPECT_TRUE(std::filesystem::exists(root / "a" / "b" / "kept.txt"));
}

TEST_F(UtilityPathsTest, CreateNeedPathDirRaisesWhenAFileBlocksTheFolder)
{
    // "blocker" would have to be a folder for "blocker/inner" to exist. The file system's own
    // exception must reach the caller instead of being swallowed.
    WriteFile(root / "blocker", "a file, not a folder");
    EXPECT_THROW(Utility::CreateNeedPathDir(root.str() + "/blocker/inner/x.txt"), std::filesystem::filesystem_error);
}

TEST_F(UtilityPathsTest, InitialiseRestoresTheProcessValues)
{
    UseDevice(DeviceProfile::Android(root.path()));
    // Each value is moved away from its default first; a field left at its default would pass the
    // later checks even if Initialise skipped it.
    Utility::sPrivacyUrl = "http://127.0.0.1/privacy";
    Utility::sLanguageId = 3;
    Utility::IsDirtyWord39 = false;
    Utility::sLoginDomain = "elsewhere";
    Utility::IsIosAudit = true;
    Utility::DevOpsPtId = 7;
    Utility::sCDNPath = "http://127.0.0.1/cdn/";
    // An empty JSON object is not null, so the is_null check below passes only if the value was
    // really reset.
    Utility::sNoticeData = nlohmann::json::object();
    Utility::sAssetPaths["a"] = "b";
    Utility::sLoadTipsDict["loading"][1] = "x";
    Utility::SetInstallFilesMap({{"flash/1.png", true}});
    Utility::Initialise();

    // The whole expression is false only when all five values are unset, so a failure here does
    // not tell which one remained.
    EXPECT_FALSE(Utility::sPrivacyUrl || Utility::sAgreementUrl || Utility::sDevOpsData || Utility::sAgeHintMsg ||
        Utility::sChargeDomain);
    EXPECT_EQ(Utility::sLanguageId, 0);
    EXPECT_TRUE(Utility::IsDirtyWord39);
    EXPECT_EQ(Utility::sLoginDomain, GameAsset::BuildSettings::kDefaultLoginHost);
    EXPECT_FALSE(Utility::IsIosAudit);
    EXPECT_EQ(Utility::DevOpsPtId, 0);
    EXPECT_EQ(Utility::sCDNPath, "");
    EXPECT_TRUE(Utility::sNoticeData.is_null());
    EXPECT_TRUE(Utility::sAssetPaths.empty());
    EXPECT_TRUE(Utility::sLoadTipsDict.empty());
    EXPECT_TRUE(Utility::InstallFilesMap().empty());
}

} // namespace
