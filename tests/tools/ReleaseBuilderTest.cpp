/*
 * Builds complete releases into a temporary folder and reads the results back with the engine's
 * archive reader, the launcher's pack and version list readers and the signature check. The
 * fixture prepares a small valid description, and the tests alter it to cover a signed Android
 * release, an unsigned iOS one, refused input and a rebuild over an earlier release. A recurring
 * check is what lies in the releases folder afterwards, since a build must leave either a whole
 * release or what was there before.
 */
#include "tools/ReleaseBuilder.h"

#include "engine/zip/ZipArchive.h"
#include "fileio/ScrambledPack.h"
#include "storage/Utility.h"
#include "support/TempDir.h"
#include "tools/FileOutput.h"
#include "tools/PackSigning.h"
#include "tools/ReleaseInputError.h"
#include "tools/VersionListWriter.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <set>

using EngineHost::Platform;
using EngineHost::ZipArchive;
using GameAsset::Utility;
using PreUpdateTools::ReleaseBuilder;
using PreUpdateTools::ReleaseDescription;
using PreUpdateTools::ReleaseInputError;
using PreUpdateTools::ReleaseLayout;
using TestSupport::ReadFile;
using TestSupport::TempDir;
using TestSupport::WriteFile;

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Relative paths of all files and folders below the given one, with forward slashes on every
// platform. A set is used because directory iteration has no defined order.
std::set<std::string> Listing(const fs::path& folder)
{
    std::set<std::string> names;
    for (const auto& item : fs::recursive_directory_iterator(folder))
        names.insert(item.path().lexically_relative(folder).generic_string());
    return names;
}

// Names directly inside the folder, without descending; used to spot build folders left next to a
// release.
std::set<std::string> TopLevel(const fs::path& folder)
{
    std::set<std::string> names;
    for (const auto& item : fs::directory_iterator(folder))
        names.insert(item.path().filename().string());
    return names;
}

// Reads a version list from disk with the launcher's parser, so the tests see the list as the
// launcher would.
GameAsset::VersionDictionary ReadList(const fs::path& file)
{
    auto bytes = PreUpdateTools::ReadWholeFile(file);
    return Utility::ReadFileVersion(bytes);
}

// The description is a member, so a test can adjust it before building. The members dir, content
// and releases are declared in that order because the later ones are initialised from dir.
class ReleaseBuilderTest : public ::testing::Test {
protected:
    // Creates two content files, one metadata image, two Lua modules (one from a file, one from
    // memory) and one scene. The counts expected in the tests follow from these: three code pack
    // entries and one scene. No signing key is set, so releases are unsigned unless a test adds
    // one.
    void SetUp() override
    {
        WriteFile(content / "backgrounds/preupdatebg.png", "background");
        WriteFile(content / "data/items.txt", "sword");
        WriteFile(dir / "GameMain.lua", "engine = engine or {}\nlocal started = false\n");
        description.contentFolder = content;
        description.metadataImages = {Bytes{'i', 'm', 'g'}};
        description.luaModuleFiles = {dir / "GameMain.lua"};
        description.luaModules = {{.source = "return 2", .origin = "second.lua"}};
        // The scene names GameMain, the module written to GameMain.lua above.
        description.scenes = {{"gamemain", PreUpdateTools::SingleObjectScene("Root", "GameMain")}};
        description.updateInfo = {.cdn = "http://127.0.0.1:1/content", .loginHost = "login", .chargeHost = "pay"};
        description.launchConfiguration = PreUpdateTools::StandardLaunchConfiguration("127.0.0.1:1");
        description.splashPicture = Bytes{'p', 'n', 'g'};
    }

    TempDir dir;
    fs::path content = dir / "authored";
    fs::path releases = dir / "releases";
    ReleaseDescription description;
};

// Follows an Android release from its folder layout through the list, the pack and the signatures
// to the app package.
TEST_F(ReleaseBuilderTest, AndroidReleaseReadsBackThroughTheLaunchersReaders)
{
    const auto keys = PreUpdateTools::GenerateSigningKeyPair();
    description.signingKeyPem = keys.privateKeyPem;
    const ReleaseLayout layout = ReleaseBuilder::Build(description, releases / "1.0");

    // Looks at the parent folder, because a leftover from building would sit there and not inside
    // the release.
    EXPECT_EQ(TopLevel(releases), (std::set<std::string>{"1.0"})) << "no build folder stays beside the release";
    EXPECT_EQ(layout.versionList, releases / "1.0/content/FileVersionAndroid.json");
    EXPECT_EQ(layout.codePack, releases / "1.0/content/android/gcode.pak");
    EXPECT_EQ(layout.scenePackage, releases / "1.0/content/android/scene/gamemain.zip");
    EXPECT_EQ(layout.appPackage, releases / "1.0/device/base.apk");

    // The list names every content file with its checksum and size, and not itself.
    const auto versions = ReadList(layout.versionList);
    std::set<std::string> listed;
    for (const auto& [name, entry] : versions) {
        listed.insert(name);
        // Checksum and size are recomputed from the files on disk, so a file changed after the
        // list was written would show up here.
        EXPECT_EQ(entry.crc, PreUpdateTools::Crc32OfFile(layout.contentFolder / name)) << name;
        EXPECT_EQ(entry.size, fs::file_size(layout.contentFolder / name)) << name;
    }
    // The two signature files are listed like any other content, which means they have to be
    // written before the list is.
    EXPECT_EQ(listed,
        (std::set<std::string>{"android/gcode.pak", "android/gcode.pak.sig", "android/scene/gamemain.zip",
            "android/scene/gamemain.zip.sig", "backgrounds/preupdatebg.png", "data/items.txt"}));

    // The pack: image 1, then the modules from 100, counted; signed over its bytes.
    const Bytes pack = PreUpdateTools::ReadWholeFile(layout.codePack);
    EXPECT_TRUE(PreUpdateTools::VerifyDetached(
        pack, PreUpdateTools::ReadWholeFile(layout.codePackSignature), keys.publicKeyPem));
    // The scene package is signed with the same key as the code pack.
    EXPECT_TRUE(PreUpdateTools::VerifyDetached(PreUpdateTools::ReadWholeFile(layout.scenePackage),
        PreUpdateTools::ReadWholeFile(layout.scenePackageSignature), keys.publicKeyPem));
    // The first five bytes of a pack are its header and the rest is the scrambled body, so the two
    // are split before unscrambling.
    std::array<std::uint8_t, 5> header{};
    std::copy_n(pack.begin(), 5, header.begin());
    const auto unscrambled =
        Tessera::GameAssets::ScrambledPack::FromHeaderAndBody(header, Bytes(pack.begin() + 5, pack.end()));
    // One image and two modules. The stored count is checked separately from the archive's real
    // number of entries below.
    EXPECT_EQ(unscrambled.entryCount(), 3);
    const auto archive = ZipArchive::OpenMemory(Bytes(unscrambled.archive().begin(), unscrambled.archive().end()));
    // Fatal on mismatch, since the entries are accessed by index next.
    ASSERT_EQ(archive.EntryCount(), 3u);
    EXPECT_EQ(archive.Entry(0).name, "1");
    EXPECT_EQ(archive.Entry(1).name, "100");
    EXPECT_EQ(archive.Entry(2).name, "101");
    // Modules from files are numbered before those given in memory: GameMain.lua is 100 and the
    // in-memory module is 101.
    const Bytes second = archive.Read(2);
    EXPECT_EQ(std::string(second.begin(), second.end()), "return 2");

    const auto answer = nlohmann::json::parse(ReadFile(layout.updateInfoAnswer));
    // The Data field holds JSON as a string, not as a nested object, so it has to be parsed a
    // second time.
    EXPECT_EQ(nlohmann::json::parse(answer["Data"].get<std::string>())["cdn"], "http://127.0.0.1:1/content");

    // The app carries the same common area, list included, and the configuration.
    const auto apk = ZipArchive::OpenFile(layout.appPackage.string());
    EXPECT_NE(ReadFile(layout.root / "device/base.apk").size(), 0u);
    const Bytes configuration = apk.Read(*apk.Find("assets/gcode.xml"));
    EXPECT_NE(std::string(configuration.begin(), configuration.end()).find("127.0.0.1:1"), std::string::npos);
    // The resource archive is an entry of the package and is opened from memory as an archive of
    // its own.
    const auto resources = ZipArchive::OpenMemory(apk.Read(*apk.Find("assets/android0.zip")));
    EXPECT_TRUE(resources.Find("common/FileVersionAndroid.json"));
    EXPECT_TRUE(resources.Find("common/android/gcode.pak"));
    EXPECT_TRUE(apk.Find("assets/flash/1.png"));
    EXPECT_FALSE(apk.Find("assets/flash/1.mp4")) << "no movie given";
}

// Covers the iOS names, the unsigned case and the progress messages.
TEST_F(ReleaseBuilderTest, IosReleaseHasItsOwnNamesAndADataFolder)
{
    description.platform = Platform::IPhone;
    std::vector<std::string> steps;
    // The steps are collected by reference; Build reports them before it returns, so the vector is
    // complete in the check below.
    description.progress = [&](const std::string& step) { steps.push_back(step); };
    const ReleaseLayout layout = ReleaseBuilder::Build(description, releases / "ios");
    // The exact order is expected. The list counts four files: the code pack, the scene package,
    // the background and data/items.txt. There are no signature files here, and the list does not
    // count itself.
    EXPECT_EQ(steps,
        (std::vector<std::string>{"checking the input", "copying the content", "code pack: 3 entries",
            "scene package: 1 scenes", "version list: 4 files", "app package",
            "release in place: " + (releases / "ios").string()}));
    EXPECT_EQ(layout.versionList, releases / "ios/content/FileVersionios.json");
    EXPECT_EQ(layout.codePack, releases / "ios/content/ios/gcode.pak");
    // Without a signing key the layout's signature paths stay empty, and no .sig file is written
    // either.
    EXPECT_TRUE(layout.codePackSignature.empty());
    EXPECT_TRUE(layout.scenePackageSignature.empty());
    EXPECT_FALSE(fs::exists(layout.contentFolder / "ios/gcode.pak.sig"));
    const auto device = EngineHost::DeviceProfile::IOS(layout.deviceRoot);
    // The app must carry the same common list as the published content.
    EXPECT_EQ(ReadList(PreUpdateTools::CommonDataFolder(device) / "FileVersionios.json"), ReadList(layout.versionList));
    // The assets list is written although the description does not mention one.
    EXPECT_TRUE(fs::is_regular_file(PreUpdateTools::AssetsDataFolder(device) / "FileVersionios.json"));
    EXPECT_TRUE(fs::is_regular_file(device.packagedFolder + "/gcode.xml"));
    EXPECT_EQ(ReadFile(device.packagedFolder + "/flash/1.png"), "png");
}

// Spoils one thing at a time in an otherwise valid description, and checks both the blamed path
// and that nothing was written.
TEST_F(ReleaseBuilderTest, BadInputIsRefusedWithItsPathAndLeavesNothingBehind)
{
    struct Case {
        std::string what;
        // May change the description or the files on disk. An empty path means the error concerns
        // a value and not a file.
        std::function<fs::path(ReleaseDescription&)> spoil; // returns the path to blame; empty: not a path
    };
    const Case cases[] = {
        {"missing content folder", [&](ReleaseDescription& d) { return d.contentFolder = dir / "absent"; }},
        {"content name the list cannot hold",
            [&](ReleaseDescription&) {
                // The name contains UTF-8 letters outside ASCII, which a version list entry cannot
                // hold.
                WriteFile(content / "data/d\xC3\xA9j\xC3\xA0.txt", "x");
                return content / "data/d\xC3\xA9j\xC3\xA0.txt";
            }},
        {"content holding a file the release writes",
            [&](ReleaseDescription&) {
                // The build writes android/gcode.pak itself, so authored content with that path
                // would collide with it.
                WriteFile(content / "android/gcode.pak", "stale");
                return content / "android/gcode.pak";
            }},
        {"Lua module with a syntax error",
            [&](ReleaseDescription& d) {
                // Appended after the valid module, so the check has to look past the first one.
                WriteFile(dir / "Broken.lua", "function (");
                d.luaModuleFiles.push_back(dir / "Broken.lua");
                return dir / "Broken.lua";
            }},
        {"missing Lua module",
            [&](ReleaseDescription& d) {
                d.luaModuleFiles.push_back(dir / "Absent.lua");
                return dir / "Absent.lua";
            }},
        {"signing key that is not one",
            [&](ReleaseDescription& d) {
                d.signingKeyPem = "nonsense";
                return fs::path();
            }},
        {"scene that cannot be built",
            [&](ReleaseDescription& d) {
                // A scene given as an empty object lacks what a scene needs.
                d.scenes.push_back({"x", nlohmann::json::object()});
                return fs::path();
            }},
        {"iOS-only platform name",
            [&](ReleaseDescription& d) {
                // WindowsPlayer is a platform that no release can be built for.
                d.platform = Platform::WindowsPlayer;
                return fs::path();
            }},
    };
    for (const auto& c : cases) {
        // Works on a copy, so a spoiled description does not carry over into the next case.
        ReleaseDescription spoiled = description;
        const fs::path blamed = c.spoil(spoiled);
        try {
            ReleaseBuilder::Build(spoiled, releases / "refused");
            ADD_FAILURE() << c.what << ": built";
        } catch (const ReleaseInputError& error) {
            // For this exception type the path must match exactly, and that includes an empty path
            // for cases that blame no file.
            EXPECT_EQ(error.path(), blamed) << c.what << ": " << error.what();
        } catch (const std::exception& error) {
            // Other exceptions carry no path, so they are accepted only where none is expected.
            EXPECT_TRUE(blamed.empty()) << c.what << " should name " << blamed << ", said: " << error.what();
        }
        // The releases folder may be absent or empty; both mean that nothing was left behind.
        EXPECT_TRUE(!fs::exists(releases) || Listing(releases).empty()) << c.what << ": something was written";
        // The spoilers also write into the content folder, so it is put back before the next case.
        // Otherwise the badly named file or the stale pack would make later cases fail for the
        // wrong reason.
        fs::remove_all(content / "data");
        fs::remove_all(content / "android");
        WriteFile(content / "data/items.txt", "sword");
    }
}

// Builds twice into the same folder with different content, then a third time with input that
// fails.
TEST_F(ReleaseBuilderTest, ABuildOverAnEarlierReleaseReplacesItWholeAndAFailedOneKeepsIt)
{
    WriteFile(content / "old-only.txt", "old");
    ReleaseBuilder::Build(description, releases / "current");
    fs::remove(content / "old-only.txt");
    WriteFile(content / "new-only.txt", "new");
    const ReleaseLayout layout = ReleaseBuilder::Build(description, releases / "current");
    // The new release replaces the folder instead of being merged into it, so a file dropped from
    // the content must be gone.
    EXPECT_FALSE(fs::exists(layout.contentFolder / "old-only.txt"));
    EXPECT_EQ(ReadFile(layout.contentFolder / "new-only.txt"), "new");
    EXPECT_TRUE(ReadList(layout.versionList).contains("new-only.txt"));
    EXPECT_EQ(TopLevel(releases), (std::set<std::string>{"current"}))
        << "the earlier release and the build folder are gone";

    // An unnamed scene makes the third build fail while a good release is already in place.
    description.scenes.push_back({"", nlohmann::json::object()});
    EXPECT_THROW(ReleaseBuilder::Build(description, releases / "current"), std::invalid_argument);
    EXPECT_EQ(ReadFile(layout.contentFolder / "new-only.txt"), "new") << "the earlier release stays whole";
    // The failed build must also clean up its own working folder.
    EXPECT_EQ(TopLevel(releases), (std::set<std::string>{"current"}));
}

} // namespace
