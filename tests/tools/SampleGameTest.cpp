/*
 * Runs the sample game's Lua modules in a real engine and checks what they log, show and refuse,
 * and how a sample release packs them. The usual path is to register the metadata images, load the
 * modules, and then let StartGameScene load the scene and step the engine until the components
 * have started. GameLines then picks the game's start message out of the captured log. Images and
 * modules have to be in place before the scene is started; one test leaves the images out to see
 * the fallback for logging.
 */
#include "tools/SampleGame.h"

#include "engine/Engine.h"
#include "engine/code/CodeModulesFixture.h"
#include "engine/code/ComponentTypes.h"
#include "engine/ui/Image.h"
#include "engine/ui/Text.h"
#include "engine/code/MetadataImage.h"
#include "engine/web/AssetPackage.h"
#include "appmodules/AppModules.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "tools/AppMetadataImages.h"
#include "tools/FileOutput.h"
#include "engine/zip/ZipArchive.h"
#include "fileio/ScrambledPack.h"

#include <gtest/gtest.h>

using EngineHost::LogLevel;
using EngineHost::Code::RegisterResult;

namespace {

class SampleGameTest : public CodeModulesFixture {
protected:
    void SetUp() override
    {
        CodeModulesFixture::SetUp();
        AppModules::RegisterAppModules();
        engine = std::make_unique<EngineHost::Engine>();
    }
    void TearDown() override
    {
        // The engine goes first, the reverse of SetUp, so that it never outlives what the base
        // fixture tears down.
        engine.reset();
        CodeModulesFixture::TearDown();
    }

    // ASSERT_EQ leaves only this helper when it fails; the calling test carries on.
    void RegisterAppImages()
    {
        for (const auto& image : PreUpdateTools::AppMetadataImages())
            ASSERT_EQ(
                modules().RegisterNativeInterface(image, EngineHost::Code::kSupersetMode), RegisterResult::Success);
    }
    // The entry is the name the module has inside a code pack, "100" or "101" in these tests.
    void LoadModule(const PreUpdateTools::LuaModuleSource& module, const std::string& entry)
    {
        modules().Load(std::string_view(module.source), entry);
    }
    // Switches to "gamemain" and runs a frame, so that its components have started.
    void StartGameScene()
    {
        const auto request = engine->scenes().LoadSceneAsync(std::string(PreUpdateTools::kSampleSceneName));
        // The request is asynchronous and makes progress only while frames are stepped, so its
        // state is checked after both steps and not before.
        engine->Step(0.1f);
        engine->Step(0.1f);
        ASSERT_TRUE(request->isDone && !request->failed);
    }
    // Cuts each start message at the "---->" mark that GameLog puts before its additions. Without
    // a mark, find gives npos and substr keeps the whole line, so tests with and without the log
    // module can expect the same text.
    std::vector<std::string> GameLines() const
    {
        std::vector<std::string> lines;
        for (const auto& message : log.Messages(LogLevel::Info))
            if (message.starts_with(PreUpdateTools::kSampleGameStartedLine))
                lines.push_back(message.substr(0, message.find("---->")));
        return lines;
    }

    std::unique_ptr<EngineHost::Engine> engine;
    // Constructed with the fixture, before SetUp runs, so messages from the engine's creation are
    // captured too.
    TestSupport::LogCapture log;
};

TEST_F(SampleGameTest, AppImagesNameTheCompiledModulesInOrder)
{
    std::vector<std::string> names;
    for (const auto& image : PreUpdateTools::AppMetadataImages())
        names.push_back(EngineHost::Code::ReadMetadataImage(image).image.value().moduleName);
    EXPECT_EQ(names, (std::vector<std::string>{"Utility", "GameLog", "HotFixManager"}));
    RegisterAppImages();
    // Registering an image a second time is answered with its own result and not with Success, so
    // callers can tell the two apart.
    EXPECT_EQ(
        modules().RegisterNativeInterface(PreUpdateTools::AppMetadataImages()[0], EngineHost::Code::kSupersetMode),
        RegisterResult::AlreadyRegistered);
}

TEST_F(SampleGameTest, BothModulesStartTheGameFromTheSceneTheCodeRegisters)
{
    RegisterAppImages();
    const auto game = PreUpdateTools::SampleGameModules();
    // Must stop the test on failure, as the next lines index both elements.
    ASSERT_EQ(game.size(), 2u);
    LoadModule(game[0], "100");
    LoadModule(game[1], "101");
    // No scene package is loaded here: the scene exists only because module "101" registers it, so
    // both modules have to be loaded first.
    StartGameScene();
    // Comparing the whole list also catches a game that starts twice.
    EXPECT_EQ(GameLines(), (std::vector<std::string>{"GameMain: game started on GameRoot"}));
    EXPECT_TRUE(log.Contains(LogLevel::Info, "GameMain: game started on GameRoot---->类:"))
        << "written through GameLog";
}

TEST_F(SampleGameTest, TheSceneShowsABackgroundAndTheGamesName)
{
    RegisterAppImages();
    const auto game = PreUpdateTools::SampleGameModules();
    LoadModule(game[0], "100");
    LoadModule(game[1], "101");
    StartGameScene();
    EngineHost::SceneObject* root = engine->FindObject("GameRoot");
    ASSERT_NE(root, nullptr);
    const auto* background = root->GetComponent<EngineHost::Image>();
    ASSERT_NE(background, nullptr) << "a screen that is not black";
    EXPECT_NE(background->color(), EngineHost::Color{}) << "nor white";
    // Anchors at opposite corners stretch the background over its whole parent area, whatever the
    // screen's size.
    EXPECT_EQ(root->rect().anchorMin, (EngineHost::Vector2{0, 0}));
    EXPECT_EQ(root->rect().anchorMax, (EngineHost::Vector2{1, 1}));
    EngineHost::SceneObject* title = engine->FindObject("Title");
    ASSERT_NE(title, nullptr);
    ASSERT_NE(title->GetComponent<EngineHost::Text>(), nullptr);
    EXPECT_EQ(title->GetComponent<EngineHost::Text>()->text(), "Tessera sample game");
    EXPECT_TRUE(log.Messages(LogLevel::Error).empty());
}

TEST_F(SampleGameTest, InterfaceComponentFieldsOfTheWrongShapeAreRefusedByName)
{
    EngineHost::SceneObject& object = engine->CreateObject("Panel");
    // The last member is the quoted name the error message must contain; for a nested field it is
    // the dotted path, such as "rect.anchorMin".
    struct Case {
        const char* type;
        nlohmann::json fields;
        const char* named;
    };
    // Each row has one field of a wrong shape: a colour of two numbers, a word where an anchor
    // needs coordinates, and a number where text is needed.
    const Case cases[] = {
        {"Image", {{"color", {1, 0}}}, "\"color\""},
        {"Image", {{"rect", {{"anchorMin", "left"}}}}, "\"rect.anchorMin\""},
        {"Text", {{"text", 3}}, "\"text\""},
    };
    for (const Case& c : cases) {
        try {
            EngineHost::Code::ComponentTypes::Add(c.type, object, c.fields);
            ADD_FAILURE() << c.type << " " << c.fields.dump() << " was accepted";
        } catch (const std::invalid_argument& error) {
            EXPECT_NE(std::string(error.what()).find(c.named), std::string::npos) << error.what();
        }
    }
}

TEST_F(SampleGameTest, TheComponentAloneStartsTheGameFromTheScenePackage)
{
    RegisterAppImages();
    LoadModule(PreUpdateTools::SampleGameMainModule(), "100");
    TestSupport::TempDir dir;
    const std::vector<PreUpdateTools::SceneDescription> scenes{PreUpdateTools::SampleGameScene()};
    PreUpdateTools::WriteScenePackage(dir / "gamemain.zip", scenes);
    // The scene module is not loaded in this test, so "gamemain" can come only from this package.
    // Keep the handle alive until the scene has been started.
    const auto package = EngineHost::AssetPackage::LoadFromFile((dir / "gamemain.zip").string());
    StartGameScene();
    EXPECT_EQ(GameLines(), (std::vector<std::string>{"GameMain: game started on GameRoot"}));
}

TEST_F(SampleGameTest, SampleReleasePacksTheImagesBeforeTheModules)
{
    TestSupport::TempDir dir;
    const auto layout = PreUpdateTools::ReleaseBuilder::Build(
        PreUpdateTools::SampleGameRelease(EngineHost::Platform::Android, "http://127.0.0.1:1/content", "127.0.0.1:1"),
        dir / "release");
    const auto pack = PreUpdateTools::ReadWholeFile(layout.codePack);
    std::array<std::uint8_t, 5> header{};
    // The pack's first five bytes are its header and the rest is the body; the reader takes them
    // separately.
    std::copy_n(pack.begin(), header.size(), header.begin());
    const auto read = Tessera::GameAssets::ScrambledPack::FromHeaderAndBody(header, {pack.begin() + 5, pack.end()});
    // The archive is opened as a view of bytes held by read, so read has to stay alive as long as
    // the archive is used.
    const auto archive = EngineHost::ZipArchive::OpenMemoryView(read.archive());
    std::vector<std::string> names;
    for (std::uint64_t i = 0; i < archive.EntryCount(); ++i)
        names.push_back(archive.Entry(i).name);
    // Images take the numbers from 1 and modules those from 100. The order is numeric; sorting the
    // names as text would put "100" right after "1" and so ahead of two images.
    EXPECT_EQ(names, (std::vector<std::string>{"1", "2", "3", "100", "101"}));
    EXPECT_EQ(read.entryCount(), 5);
    // Entries are counted from zero, so index 3 is the fourth one, "100", which holds the main
    // module.
    const auto module = archive.Read(3);
    EXPECT_EQ(std::string(module.begin(), module.end()), PreUpdateTools::SampleGameMainModule().source);
}

TEST_F(SampleGameTest, WithoutTheLogModulesImageTheLineGoesToTheEngineLog)
{
    // The images are deliberately not registered, so the script has no GameLog to write through
    // and has to fall back.
    LoadModule(PreUpdateTools::SampleGameMainModule(), "100");
    LoadModule(PreUpdateTools::SampleGameSceneModule(), "101");
    StartGameScene();
    EXPECT_EQ(GameLines(), (std::vector<std::string>{"GameMain: game started on GameRoot"}));
    EXPECT_TRUE(log.Contains(LogLevel::Info, "GameMain: game started on GameRoot"))
        << "no facade location without the module";
    // The mark comes only with GameLog's output, so finding it in an info line would mean that the
    // fallback was not taken.
    for (const auto& line : log.Messages(LogLevel::Info))
        EXPECT_EQ(line.find("---->"), std::string::npos) << line;
}

} // namespace
