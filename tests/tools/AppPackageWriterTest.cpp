/*
 * Tests the writers that turn a common area, a launch configuration, splash files and backgrounds
 * into an Android package or an iOS data folder. The fixture prepares one full input, and the
 * tests write it out and read it back through the archive reader, the launcher's extraction
 * manager or the path lookups of Utility. Those lookups depend on the current device profile,
 * which is process-wide, so a test selects its device before asking for paths and the fixture puts
 * the old profile back afterwards.
 */
#include "tools/AppPackageWriter.h"

#include "engine/zip/ZipArchive.h"
#include "extract/ExtractRecorder.h"
#include "extract/FileExtractManager.h"
#include "storage/Utility.h"
#include "support/TempDir.h"
#include "tools/FileOutput.h"
#include "tools/ReleaseInputError.h"
#include "tools/VersionListWriter.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

using EngineHost::Device;
using EngineHost::DeviceProfile;
using EngineHost::ZipArchive;
using GameAsset::Utility;
using PreUpdateTools::AppPackageInput;
using PreUpdateTools::ReleaseInputError;
using TestSupport::ReadFile;
using TestSupport::TempDir;
using TestSupport::WriteFile;

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes BytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

std::string Text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// File entry names of an archive with their content, in archive order.
std::vector<std::pair<std::string, std::string>> Files(const ZipArchive& archive)
{
    std::vector<std::pair<std::string, std::string>> files;
    for (std::uint64_t i = 0; i < archive.EntryCount(); ++i)
        if (const auto entry = archive.Entry(i); entry.isFile)
            files.emplace_back(entry.name, Text(archive.Read(i)));
    return files;
}

// Holds a small common area on disk and an input that refers to it. Tests may change the input
// freely, since the fixture is built anew for each one.
class AppPackageWriterTest : public ::testing::Test {
protected:
    // The background preupdatebg.png exists twice with different text, once in the common area and
    // once among the packaged backgrounds, so a test can tell which copy ended up where.
    void SetUp() override
    {
        WriteFile(common / "backgrounds/preupdatebg.png", "cached background");
        WriteFile(common / "android/gcode.pak", "pack");
        input = AppPackageInput{.commonArea = common,
            .launchConfiguration = "<config/>",
            .splashPicture = BytesOf("png bytes"),
            .splashMovie = BytesOf("mp4 bytes"),
            .backgrounds = {{"preupdatebg.png", BytesOf("packaged background")}, {"gcode.xml", BytesOf("<c/>")}}};
    }
    // Restores the profile first and then reinitialises Utility, so that later tests in the
    // process do not see paths under this test's temporary folder.
    void TearDown() override
    {
        Device::Use(m_savedProfile);
        Utility::Initialise();
    }
    // The order matters: Utility::Initialise has to run after the profile is switched for its
    // paths to match the new device.
    void UseDevice(const DeviceProfile& profile)
    {
        Device::Use(profile);
        Utility::Initialise();
    }

    TempDir root;
    // Declared after root because its initialiser uses root, and members are initialised in
    // declaration order.
    fs::path common = root / "common-area";
    AppPackageInput input;

private:
    // Captured while the fixture is constructed, before a test body can call UseDevice.
    DeviceProfile m_savedProfile = Device::Profile();
};

// Checks the package twice: by its raw entry list, then through the lookup the launcher code uses
// on a device.
TEST_F(AppPackageWriterTest, AndroidPackageHoldsWhatTheDeviceLooksFor)
{
    const DeviceProfile android = DeviceProfile::Android(root / "device");
    PreUpdateTools::WriteAndroidAppPackage(android.dataPath, input);

    const ZipArchive package = ZipArchive::OpenFile(android.dataPath);
    const auto files = Files(package);
    std::vector<std::string> names;
    for (const auto& [name, content] : files)
        names.push_back(name);
    // The order is part of the check. The backgrounds come out sorted by name: the input gives
    // preupdatebg.png before gcode.xml, the package lists gcode.xml first.
    EXPECT_EQ(names,
        (std::vector<std::string>{"assets/gcode.xml", "assets/flash/1.png", "assets/flash/1.mp4", "assets/android0.zip",
            "assets/common/backgrounds/gcode.xml", "assets/common/backgrounds/preupdatebg.png"}));
    // Index 1 is assets/flash/1.png, as the name check above has just established.
    EXPECT_EQ(files[1].second, "png bytes");

    // Unpacking the resource archive into the cache root gives the common area.
    const auto resources = ZipArchive::OpenMemory(package.Read(*package.Find("assets/android0.zip")));
    // The nested archive carries the common area's own background, while the packaged one sits
    // beside it under assets/common.
    EXPECT_EQ(Files(resources),
        (std::vector<std::pair<std::string, std::string>>{
            {"common/android/gcode.pak", "pack"},
            {"common/backgrounds/preupdatebg.png", "cached background"},
        }));

    // CheckInstalledPathFiles runs before the lookups, and the names are then asked for without
    // their assets/ prefix.
    UseDevice(android);
    Utility::CheckInstalledPathFiles();
    for (const char* packaged :
        {"flash/1.png", "flash/1.mp4", "gcode.xml", "android0.zip", "common/backgrounds/preupdatebg.png"})
        EXPECT_TRUE(Utility::IsExistInInstalledDirectory(packaged)) << packaged;
}

// Runs the real extraction on a written package and compares the resulting cache with the common
// area it came from, using the version list that travelled inside the package.
TEST_F(AppPackageWriterTest, FirstRunExtractionOfThePackageGivesTheCommonAreaAndItsList)
{
    // The list is written into the folder it describes, so its own name is excluded from it. It
    // must exist before the package is written in order to be packed with the rest.
    PreUpdateTools::WriteVersionList(
        common / "FileVersionAndroid.json", PreUpdateTools::VersionListOfFolder(common, {"FileVersionAndroid.json"}));
    const DeviceProfile android = DeviceProfile::Android(root / "device");
    PreUpdateTools::WriteAndroidAppPackage(android.dataPath, input);
    UseDevice(android);

    // The launcher's two steps: take the archive out of the package, then unpack it in the root.
    auto& manager = Tessera::GameAssets::FileExtractManager::Instance();
    // Kept in a local because the completion callback captures it by reference and runs later,
    // while the recorders are pumped.
    const std::string cacheRoot = Utility::CacheRootPath;
    ExtractTest::ExtractRecorder copy;
    ExtractTest::ExtractRecorder unpack;
    // The unpacking is started from the completion callback of the copy, so it cannot begin before
    // android0.zip has been written to the cache root.
    manager.ExtractFileFromAPK(
        android.dataPath, PreUpdateTools::kPackagedResourceArchive, cacheRoot, "android0.zip", std::nullopt,
        [&] {
            // Finish() returns a callback and the second pair of parentheses calls it; this is
            // what lets copy.PumpUntilFinished below return.
            copy.Finish()();
            manager.DescompressFile(
                cacheRoot + "android0", cacheRoot, std::nullopt, unpack.Finish(), unpack.Overall(), unpack.Failure());
        },
        copy.Single());
    // The copy is pumped first because the unpack job does not exist until the copy's completion
    // has run.
    copy.PumpUntilFinished();
    unpack.PumpUntilFinished();
    // Stops the manager's jobs before the recorders they report to go out of scope.
    manager.StopAllJobs();
    EXPECT_TRUE(unpack.failures.empty());

    auto list = PreUpdateTools::ReadWholeFile(Utility::CommonCachePath + "FileVersionAndroid.json");
    const auto versions = Utility::ReadFileVersion(list);
    // Two files make up the common area, android/gcode.pak and backgrounds/preupdatebg.png; the
    // list does not count itself.
    ASSERT_EQ(versions.size(), 2u);
    for (const auto& [name, entry] : versions) {
        // Checks the extracted file against the list, and the next line against the source, so a
        // wrong list and a wrong extraction both show.
        EXPECT_EQ(entry.crc, PreUpdateTools::Crc32OfFile(Utility::CommonCachePath + name)) << name;
        EXPECT_EQ(ReadFile(Utility::CommonCachePath + name), ReadFile(common / name)) << name;
    }
}

// With just a configuration given, no placeholder entries appear for the splash files, the
// backgrounds or the resource archive.
TEST_F(AppPackageWriterTest, AndroidPackageLeavesOutWhatIsNotGiven)
{
    const fs::path apk = root / "bare.apk";
    PreUpdateTools::WriteAndroidAppPackage(apk, AppPackageInput{.launchConfiguration = "<config/>"});
    EXPECT_EQ(Files(ZipArchive::OpenFile(apk.string())),
        (std::vector<std::pair<std::string, std::string>>{{"assets/gcode.xml", "<config/>"}}));
}

// Writes the iOS folder and reads it back through the device's own paths, so a mismatch between
// writer and launcher paths fails here.
TEST_F(AppPackageWriterTest, IosDataFolderIsWhereTheDevicePathsPoint)
{
    PreUpdateTools::WriteVersionList(
        common / "FileVersionios.json", PreUpdateTools::VersionListOfFolder(common, {"FileVersionios.json"}));
    // An empty dictionary still counts as given: the assets list is written, and reads back with
    // no entries at the end of this test.
    input.assetsVersionList = GameAsset::VersionDictionary{};
    const DeviceProfile ios = DeviceProfile::IOS(root / "device");
    PreUpdateTools::WriteIosDataFolder(ios, input);

    UseDevice(ios);
    EXPECT_EQ(ReadFile(Device::Profile().packagedFolder + "/gcode.xml"), "<config/>");
    EXPECT_EQ(ReadFile(Device::Profile().packagedFolder + "/flash/1.png"), "png bytes");
    EXPECT_EQ(ReadFile(Device::Profile().packagedFolder + "/flash/1.mp4"), "mp4 bytes");
    EXPECT_EQ(ReadFile(Utility::CommonDataPath + "android/gcode.pak"), "pack");
    // Where both sources have the same name, the packaged background replaces the common area's
    // copy in the data folder.
    EXPECT_EQ(ReadFile(Utility::CommonDataPath + "backgrounds/preupdatebg.png"), "packaged background");
    EXPECT_EQ(ReadFile(Utility::CommonDataPath + "backgrounds/gcode.xml"), "<c/>");

    auto commonList = PreUpdateTools::ReadWholeFile(Utility::CommonDataPath + "FileVersionios.json");
    const auto versions = Utility::ReadFileVersion(commonList);
    EXPECT_TRUE(versions.contains("android/gcode.pak"));
    EXPECT_TRUE(versions.contains("backgrounds/preupdatebg.png"));
    auto assetsList = PreUpdateTools::ReadWholeFile(Utility::AssetsDataPath + "FileVersionios.json");
    EXPECT_TRUE(Utility::ReadFileVersion(assetsList).empty());
}

// Runs the same bad inputs through both writers, and expects the same blamed path from each and no
// output.
TEST_F(AppPackageWriterTest, RefusalsNameTheOffendingPath)
{
    const DeviceProfile ios = DeviceProfile::IOS(root / "device");
    struct Case {
        // Goes into the failure messages to tell the cases apart.
        std::string what;
        AppPackageInput input;
        // Background paths are relative, since those backgrounds come from memory and have no file
        // to point at.
        fs::path blamed;
    };
    const Case cases[] = {
        {"missing common area", AppPackageInput{.commonArea = root / "absent"}, root / "absent"},
        {"background in a folder", AppPackageInput{.backgrounds = {{"a/b.png", BytesOf("x")}}}, "backgrounds/a/b.png"},
        {"background named ..", AppPackageInput{.backgrounds = {{"..", BytesOf("x")}}}, "backgrounds/.."},
    };
    for (const auto& c : cases) {
        for (const bool android : {true, false}) {
            try {
                if (android)
                    PreUpdateTools::WriteAndroidAppPackage(root / "refused.apk", c.input);
                else
                    PreUpdateTools::WriteIosDataFolder(ios, c.input);
                ADD_FAILURE() << c.what << ": accepted";
            } catch (const ReleaseInputError& error) {
                EXPECT_EQ(error.path(), c.blamed) << c.what;
            }
        }
    }
    // The refusal has to come before the first write: neither the package nor the device folder
    // may have been created.
    EXPECT_FALSE(fs::exists(root / "refused.apk"));
    EXPECT_FALSE(fs::exists(root / "device"));
    // iOS copies the common list into the cache at first run: the data folder must carry one.
    EXPECT_THROW(PreUpdateTools::WriteIosDataFolder(ios, AppPackageInput{.commonArea = common}), ReleaseInputError);
}

} // namespace
