/*
 * Writes scene descriptions into a zip package and reads them back through the engine's own
 * AssetPackage, so writer and loader are held to the same entry names and JSON. The second test
 * feeds in malformed descriptions and expects an exception and no file.
 */
#include "tools/ScenePackageWriter.h"

#include "engine/web/AssetPackage.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>

using nlohmann::json;
using PreUpdateTools::SceneDescription;
using TestSupport::TempDir;

namespace {

TEST(ScenePackageWriterTest, EachSceneIsAnEntryOfThePackageReadBackAsAnAsset)
{
    TempDir dir;
    const json main = PreUpdateTools::SingleObjectScene("Root", "GameMain", json{{"greeting", "hi"}});
    json lobby = PreUpdateTools::SingleObjectScene("LobbyRoot", "Lobby");
    // The child follows LobbyRoot in the list; a parent has to be named before the objects that
    // refer to it.
    lobby["objects"].push_back(json{{"name", "Child"}, {"parent", "LobbyRoot"}, {"active", false}});
    const std::vector<SceneDescription> scenes{{"gamemain", main}, {"lobby", lobby}};
    PreUpdateTools::WriteScenePackage(dir / "gamemain.zip", scenes);

    const auto package = EngineHost::AssetPackage::LoadFromFile((dir / "gamemain.zip").string());
    // A scene's name plus ".scene.json" makes its entry path.
    EXPECT_EQ(package->EntryPaths(), (std::vector<std::string>{"gamemain.scene.json", "lobby.scene.json"}));
    const auto asset = package->LoadAsset("gamemain.scene.json");
    ASSERT_NE(asset, nullptr);
    const json readBack = json::parse(asset->bytes().begin(), asset->bytes().end());
    EXPECT_EQ(readBack, main);
    // The comparison above only shows that nothing changed on the way; these two look at what
    // SingleObjectScene itself produced.
    EXPECT_EQ(readBack["objects"][0]["components"][0]["type"], "GameMain");
    EXPECT_EQ(readBack["objects"][0]["rect"]["anchorMax"], json::array({1, 1}));
}

TEST(ScenePackageWriterTest, RefusesDescriptionsTheSceneBuilderCannotUseAndWritesNothing)
{
    TempDir dir;
    const json good = PreUpdateTools::SingleObjectScene("Root", "GameMain");
    json laterParent = json{{"objects", json::array({json{{"name", "A"}, {"parent", "B"}}, json{{"name", "B"}}})}};
    json typeless = good;
    // Erased from a copy, so that good stays valid for the rows that use it.
    typeless["objects"][0]["components"][0].erase("type");
    struct Case {
        std::string what;
        std::vector<SceneDescription> scenes;
    };
    // Every row has a single defect. In the last one both scenes are valid, but their equal names
    // would give two entries with the same path.
    const Case cases[] = {
        {"empty name", {{"", good}}},
        {"name with a folder", {{"a/b", good}}},
        {"no objects", {{"s", json::object()}}},
        {"objects not a list", {{"s", json{{"objects", 3}}}}},
        {"unnamed object", {{"s", json{{"objects", json::array({json{{"parent", nullptr}}})}}}}},
        {"parent named later", {{"s", laterParent}}},
        {"component without a type", {{"s", typeless}}},
        {"scene twice", {{"s", good}, {"s", good}}},
    };
    for (const auto& c : cases) {
        EXPECT_THROW(PreUpdateTools::WriteScenePackage(dir / "scene.zip", c.scenes), std::invalid_argument) << c.what;
        // The rows share one path, so this also shows that each row starts without a file there.
        EXPECT_FALSE(std::filesystem::exists(dir / "scene.zip")) << c.what;
    }
}

} // namespace
