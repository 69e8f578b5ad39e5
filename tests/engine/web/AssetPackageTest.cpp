/*
 * Checks how assets are found in a zip package, by bare name or by full entry path, how its scenes
 * are listed and how unreadable input is refused. The packages are written by the tests themselves
 * and loaded once from a file and otherwise from memory. A name that is not found gives null,
 * while a package that cannot be read throws AssetPackageError.
 */
#include "engine/web/AssetPackage.h"

#include "support/TempDir.h"
#include "support/TestZip.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace EngineHost;
using namespace TestSupport;

namespace {

// The spelling is mixed on purpose, in names and in extensions, because lookup and asset kind must
// not depend on case. The entry ending in a slash is a folder and must not be found as an asset.
// The table's length is given explicitly, since its first byte is zero and would otherwise end the
// string.
const std::vector<ZipEntry> kEntries = {
    {"assets/", ""},
    {"assets/Config/Settings.json", R"({"a":1})"},
    {"assets/notes.txt", "some notes"},
    {"assets/layout.XML", "<root/>"},
    {"assets/table.bytes", std::string("\x00\x01\x02", 3)},
    {"assets/pictures/logo.png", "\x89PNG not really", true},
    {"gamemain.scene", "scene data"},
    {"levels/Dungeon.SCENE", "more scene data"},
    {"readme", "no extension"},
};

// Copies by range, so zero bytes survive and take part in the comparison.
std::string Text(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST(AssetPackageTest, LoadsAssetsByNameOrPathWithoutRegardToCase)
{
    TempDir folder;
    WriteZip(folder / "package.zip", kEntries);
    const auto package = AssetPackage::LoadFromFile((folder / "package.zip").string());

    struct Case {
        std::string name;
        std::string entryPath; // empty: no asset
        bool isText;
        std::string content;
    };
    // A name matches either the last part of a path without its extension or the whole path with
    // it. "settings.json" is neither, so it finds nothing, while "readme" has no extension and no
    // folder and is both.
    const Case cases[] = {
        {"settings", "assets/Config/Settings.json", true, R"({"a":1})"},
        {"SETTINGS", "assets/Config/Settings.json", true, R"({"a":1})"},
        {"assets/config/settings.json", "assets/Config/Settings.json", true, R"({"a":1})"},
        {"notes", "assets/notes.txt", true, "some notes"},
        {"layout", "assets/layout.XML", true, "<root/>"},
        {"table", "assets/table.bytes", true, std::string("\x00\x01\x02", 3)},
        {"logo", "assets/pictures/logo.png", false, "\x89PNG not really"},
        {"gamemain", "gamemain.scene", false, "scene data"},
        {"readme", "readme", false, "no extension"},
        {"missing", "", false, ""},
        {"assets", "", false, ""},
        {"settings.json", "", false, ""},
        {"", "", false, ""},
    };
    for (const Case& c : cases) {
        const std::shared_ptr<Asset> asset = package->LoadAsset(c.name);
        if (c.entryPath.empty()) {
            EXPECT_EQ(asset, nullptr) << "name: " << c.name;
            // There is no asset here, and the checks below would read through a null pointer.
            continue;
        }
        ASSERT_NE(asset, nullptr) << "name: " << c.name;
        EXPECT_EQ(asset->entryPath(), c.entryPath) << "name: " << c.name;
        EXPECT_EQ(Text(asset->bytes()), c.content) << "name: " << c.name;
        const auto text = std::dynamic_pointer_cast<TextAsset>(asset);
        // Checks both directions: text files must come as text assets, and the others must not.
        EXPECT_EQ(text != nullptr, c.isText) << "name: " << c.name;
        if (text) {
            EXPECT_EQ(text->text(), c.content) << "name: " << c.name;
        }
    }
}

TEST(AssetPackageTest, NamesTheScenesItHolds)
{
    const auto package = AssetPackage::LoadFromMemory(ZipBytes(kEntries));
    // Folder and extension are dropped, the spelling is kept and the order is that of the entries:
    // "levels/Dungeon.SCENE" becomes "Dungeon", whatever the case of its extension.
    EXPECT_EQ(package->SceneNames(), (std::vector<std::string>{"gamemain", "Dungeon"}));
    EXPECT_EQ(package->LoadAsset("Settings")->name(), "Settings");
}

TEST(AssetPackageTest, AFullPathMatchWinsOverAnotherEntrysName)
{
    // The entry that matches by name comes first, so taking the first match of either kind would
    // give the wrong one.
    const auto package = AssetPackage::LoadFromMemory(ZipBytes({{"a/config.txt", "by name"}, {"config", "by path"}}));
    EXPECT_EQ(Text(package->LoadAsset("config")->bytes()), "by path");
}

TEST(AssetPackageTest, UnreadablePackagesRaiseAssetPackageError)
{
    TempDir folder;
    WriteFile(folder / "garbage.zip", "this is not a zip archive at all");
    EXPECT_THROW(AssetPackage::LoadFromFile((folder / "garbage.zip").string()), AssetPackageError);
    EXPECT_THROW(AssetPackage::LoadFromFile((folder / "missing.zip").string()), AssetPackageError);
    EXPECT_THROW(AssetPackage::LoadFromFile(folder.str()), AssetPackageError) << "a folder";

    // Starts like a real archive, so a look at the signature alone would not refuse it.
    const std::string garbage = "PK\x03\x04 but nothing after the signature";
    EXPECT_THROW(
        AssetPackage::LoadFromMemory(std::vector<std::uint8_t>(garbage.begin(), garbage.end())), AssetPackageError);
    // The braces make an empty vector: no bytes at all are an error too, not an empty package.
    EXPECT_THROW(AssetPackage::LoadFromMemory({}), AssetPackageError);
    // Loads once more because EXPECT_THROW does not hand out the exception; this time the message
    // must name the file.
    try {
        AssetPackage::LoadFromFile((folder / "missing.zip").string());
    } catch (const AssetPackageError& error) {
        EXPECT_NE(std::string(error.what()).find("missing.zip"), std::string::npos) << error.what();
    }
}

} // namespace
