/*
 * Checks how the files shipped inside an installed package are indexed and looked up. Each test
 * makes a device profile current with UseDevice, and the indexing tests call
 * Utility::CheckInstalledPathFiles to read the zip at the profile's dataPath into a static map.
 * IsExistInInstalledDirectory answers from that map on Android, and from files on disk on iOS and
 * Windows. The packages and files are written below a temporary root owned by the fixture.
 */
#include "storage/Utility.h"

#include "DeviceProfileFixture.h"

#include "support/TempDir.h"
#include "support/TestZip.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

using EngineHost::Device;
using EngineHost::DeviceProfile;
using EngineHost::Platform;
using GameAsset::InstalledPackageError;
using GameAsset::Utility;
using TestSupport::TempDir;
using TestSupport::WriteFile;

namespace {

// A package with the given entries, in order; a name ending in "/" is a folder entry.
void WritePackage(const std::filesystem::path& path, const std::vector<std::string>& names)
{
    std::vector<TestSupport::ZipEntry> entries;
    for (const std::string& name : names)
        entries.push_back({name, "content of " + name});
    // The package path may lie in a folder that a new temporary root does not have yet.
    std::filesystem::create_directories(path.parent_path());
    TestSupport::WriteZip(path, entries);
}

class InstalledFilesTest : public StorageTest::DeviceProfileFixture {
protected:
    TempDir root;
};

TEST_F(InstalledFilesTest, IndexesPackagedFilesBelowTheFirstAssetsFolder)
{
    const DeviceProfile android = DeviceProfile::Android(root.path());
    WritePackage(android.dataPath,
        {
            "assets/",
            "assets/common/",
            "assets/Common/Flash/1.PNG",
            "assets/common/flash/1.png", // differs only in case: adds nothing
            "assets/common/backgrounds/gcode.xml",
            "assets/flash/1.png",
            "lib/assets/x",
            "assets/a/assets/b.txt", // only the first "assets/" is cut
            "classes.dex",
            "META-INF/CERT.SF",
        });
    UseDevice(android);
    Utility::CheckInstalledPathFiles();

    // Ten entries give seven keys: the two folder entries are left out, and the two spellings of
    // common/flash/1.png fall together once lower-cased. A name without an "assets/" part keeps
    // its whole path, so META-INF/CERT.SF becomes meta-inf/cert.sf.
    const Utility::InstalledFileMap expected = {
        {"common/flash/1.png", true},
        {"common/backgrounds/gcode.xml", true},
        {"flash/1.png", true},
        {"x", true},
        {"a/assets/b.txt", true},
        {"classes.dex", true},
        {"meta-inf/cert.sf", true},
    };
    EXPECT_EQ(Utility::InstallFilesMap(), expected);

    struct Case {
        const char* path;
        bool shipped;
    };
    // Lookups take the shortened key. "assets/flash/1.png" misses because its prefix was cut while
    // indexing, and "common/" misses because folder entries are never indexed.
    constexpr Case kCases[] = {
        {"flash/1.png", true},
        {"Flash/1.png", false}, // compared exactly: callers pass lower-case paths
        {"common/backgrounds/gcode.xml", true},
        {"common/", false},
        {"assets/flash/1.png", false},
        {"flash/2.png", false},
    };
    for (const Case& c : kCases)
        EXPECT_EQ(Utility::IsExistInInstalledDirectory(c.path), c.shipped) << c.path;
}

TEST_F(InstalledFilesTest, OtherPlatformsLeaveTheIndexEmpty)
{
    const Platform kPlatforms[] = {
        Platform::IPhone, Platform::WindowsPlayer, Platform::OSXPlayer, Platform::WebGLPlayer, Platform::Other};
    for (Platform platform : kPlatforms) {
        DeviceProfile profile = DeviceProfile::Desktop(platform, root.path());
        profile.dataPath = (root / "package.zip").string(); // a readable package that must not be read
        WritePackage(profile.dataPath, {"assets/flash/1.png"});
        UseDevice(profile);
        Utility::CheckInstalledPathFiles();
        EXPECT_TRUE(Utility::InstallFilesMap().empty()) << EngineHost::PlatformName(platform);
    }
}

TEST_F(InstalledFilesTest, AnUnreadablePackageRaisesAndKeepsTheIndex)
{
    const DeviceProfile android = DeviceProfile::Android(root.path());
    UseDevice(android);
    // The entry stands for an earlier index, so the last check can tell a map left alone from one
    // that was emptied before the read failed.
    Utility::SetInstallFilesMap({{"kept", true}});
    EXPECT_THROW(Utility::CheckInstalledPathFiles(), InstalledPackageError); // no package at all

    WriteFile(android.dataPath, "this is not a zip archive");
    // A try block replaces EXPECT_THROW here because the message is examined too: it has to
    // contain the path of the package that could not be read.
    try {
        Utility::CheckInstalledPathFiles();
        ADD_FAILURE() << "a file that is no zip was indexed";
    } catch (const InstalledPackageError& error) {
        EXPECT_NE(std::string(error.what()).find(android.dataPath), std::string::npos) << error.what();
    }
    EXPECT_EQ(Utility::InstallFilesMap(), (Utility::InstalledFileMap{{"kept", true}}));
}

TEST_F(InstalledFilesTest, IOSAndWindowsAskTheFileSystem)
{
    const DeviceProfile ios = DeviceProfile::IOS(root.path());
    UseDevice(ios);
    // The switch changes DataPath, so it comes before the file is written; otherwise the file
    // would lie outside the folder that the lookup searches.
    Utility::SwitchToCommon();
    WriteFile(Utility::DataPath + "flash/1.png", "picture");
    EXPECT_TRUE(Utility::IsExistInInstalledDirectory("flash/1.png"));
    EXPECT_FALSE(Utility::IsExistInInstalledDirectory("flash/2.png"));

    const DeviceProfile windows = DeviceProfile::Desktop(Platform::WindowsPlayer, root.path());
    UseDevice(windows);
    // On Windows the file is found directly below the writable folder, with neither "Bundles" nor
    // an area folder in between.
    WriteFile(windows.writableFolder + "/flash/1.png", "picture");
    EXPECT_TRUE(Utility::IsExistInInstalledDirectory("flash/1.png"));
    EXPECT_FALSE(Utility::IsExistInInstalledDirectory("flash/2.png"));
}

} // namespace
