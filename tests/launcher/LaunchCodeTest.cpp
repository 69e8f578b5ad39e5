// The last phase of a launch: the code pack's entries, their signature, and the game scene.
#include "LaunchFixture.h"

#include "engine/code/CodeModules.h"
#include "appmodules/AppModules.h"
#include "engine/code/MetadataImage.h"
#include "tools/PackSigning.h"

#include <gtest/gtest.h>

using namespace LauncherTests;
using EngineHost::LogLevel;
using Messages = std::vector<std::string>;

namespace {

// Gives the image a function to name. The module is refused, so the 1 it would return is not
// checked anywhere.
int Answer(lua_State* L)
{
    lua_pushinteger(L, 1);
    return 1;
}

// PreparedWithPack writes no signature, so a test that sets codePackPublicKeyForLaunch has to add
// the ".sig" files itself.
class LaunchCodeTest : public LaunchFixture {
protected:
    // A prepared device that goes straight to the code (the update server names no content).
    void PreparedWithPack(const std::string& pack)
    {
        PreparedAndroid();
        SetUpdateAnswer(AnswerWithCdn(""));
        TestSupport::WriteFile(PackPath(), pack);
    }
    std::filesystem::path PackPath() const
    {
        return deviceRoot() / "files" / "Bundles" / "common" / "android" / "gcode.pak";
    }
    // Judged by the active scene's name. Too early, false may only mean that the launch has not
    // got there yet, so the tests that expect false call SettleCodePhase first.
    bool SceneRequested() const { return engine->scenes().activeSceneName() == "gamemain"; }
};

// A bad entry costs only itself: the game still starts and its scene becomes active, while one
// error line and the alert report the failure.
TEST_F(LaunchCodeTest, AFailingEntryShowsTheAlertAndTheOthersStillLoad)
{
    // A well-formed image of a module that was not built into the app, so what fails is the
    // registration and not the reading of the image.
    const std::string notInApp =
        Text(EngineHost::Code::WriteMetadataImage({"NotCompiledIntoTheApp", {{"f", &Answer}}}));
    struct Case {
        std::string name;
        std::vector<std::pair<std::string, std::string>> entries;
        std::string errorLine;
    };
    // The cases fail at different stages: registering an image, reading an entry's name, compiling
    // Lua and running it. The bad entry stands first in the first two and last in the other two,
    // so loading has to survive a failure at either end. Entries with the test module and GameMain
    // are in every case, since the game cannot start without them.
    const Case kCases[] = {
        {"refused metadata image", {{"1", notInApp}, {"2", TestModuleImage()}, {"100", GameMainModule()}},
            "loadMetadata 1, error = " +
                std::string(EngineHost::Code::RegisterResultName(EngineHost::Code::RegisterResult::ModuleNotCompiled))},
        {"entry named a.dll", {{"a.dll", "binary"}, {"1", TestModuleImage()}, {"100", GameMainModule()}},
            "Exception a.dll, error = std::invalid_argument: the entry name \"a.dll\" is not a number"},
        {"Lua syntax error", {{"1", TestModuleImage()}, {"100", GameMainModule()}, {"101", "local x = = 1"}},
            "Exception 101, error = EngineHost::Code::CodeModuleError"},
        {"Lua runtime error", {{"1", TestModuleImage()}, {"100", GameMainModule()}, {"102", "error('boom at load')"}},
            "boom at load"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // The count is the true number of entries, here 3, so that the pack itself is complete and
        // the bad entry is the only source of errors.
        PreparedWithPack(CodePackOf(c.entries, static_cast<std::uint16_t>(c.entries.size())));
        log.Clear();
        Launch();
        ASSERT_TRUE(StepUntilGameStarted());
        const auto errors = log.Messages(LogLevel::Error);
        // Stops the test on a wrong number, since the next line reads errors[0]. Exactly one also
        // shows that the good entries logged no error.
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_NE(errors[0].find(c.errorLine), std::string::npos) << errors[0];
        EXPECT_TRUE(AlertShown());
        EXPECT_EQ(AlertText(), "代码加载失败");
        EXPECT_TRUE(SceneRequested());
        // Ends this launch and resets the device before the next case prepares its own, so that no
        // pack or alert is carried over.
        EndLaunch();
        ResetDevice();
    }
}

// Without a complete pack the launch must not go on to the scene, even if each file it did deliver
// is fine.
TEST_F(LaunchCodeTest, APackThatIsMissingOrNeverCompletesEndsAtTheCodeAlert)
{
    const std::vector<std::pair<std::string, std::string>> entries{{"1", TestModuleImage()}, {"100", GameMainModule()}};
    struct Case {
        std::string name;
        std::optional<std::string> pack; // none: no pack in the cache nor in the app
        std::string errorLine;
    };
    // CodePackOf takes the count apart from the entries, so a pack can announce a number it does
    // not hold. Both packs deliver 2 files: one says 0, the other 3, and in neither case do the
    // two numbers meet. The last case is text that only begins like an archive.
    const Case kCases[] = {
        {"nowhere", std::nullopt, "android/gcode.pak is not loaded: there is no file "},
        {"entry count 0", CodePackOf(entries, 0),
            "gives its entry count as 0, which the 2 files it delivered never reach"},
        {"entry count beyond its files", CodePackOf(entries, 3),
            "gives its entry count as 3, which the 2 files it delivered never reach"},
        {"not a pack", std::string("PK but nothing more of an archive"), "is not loaded: "},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // The case without a pack also goes through the full preparation, and its file is taken
        // away afterwards. The rest of the device is then the same as in the other cases.
        PreparedWithPack(c.pack.value_or(""));
        if (!c.pack)
            std::filesystem::remove(PackPath());
        log.Clear();
        Launch();
        SettleCodePhase();
        EXPECT_EQ(CountLines(LogLevel::Error, c.errorLine), 1);
        EXPECT_TRUE(AlertShown());
        EXPECT_EQ(AlertText(), "代码加载失败");
        EXPECT_FALSE(SceneRequested());
        EndLaunch();
        ResetDevice();
    }
}

// The pack loads without trouble here; what is lacking is a scene named "gamemain". The launch has
// to notice that itself and name the scenes it did find.
TEST_F(LaunchCodeTest, WithoutAGameSceneTheLaunchEndsAtOnceWithTheCodeAlert)
{
    // Registers the component type that the scene package would use, but no scene, so loading it
    // succeeds and still leaves nothing to switch to.
    const std::string componentOnly = "engine.register_component('GameMain', { start = function(self) end })\n";
    const std::string otherScene = "engine.register_scene('lobby', function(scene) end)\n";
    struct Case {
        std::string name;
        std::vector<std::pair<std::string, std::string>> entries;
        bool scenePackage;
        // What the error line lists between its parentheses: the registered scene's name, or
        // "none".
        std::string registered;
    };
    const Case kCases[] = {
        {"a module that registers no scene", {{"100", componentOnly}}, false, "none"},
        {"a module that registers another scene", {{"100", componentOnly}, {"101", otherScene}}, false, "lobby"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        PreparedWithPack(CodePackOf(c.entries, static_cast<std::uint16_t>(c.entries.size())));
        // With the package gone too, neither a file nor a module supplies "gamemain".
        if (!c.scenePackage)
            std::filesystem::remove(PackPath().parent_path() / "scene" / "gamemain.zip");
        log.Clear();
        Launch();
        ASSERT_TRUE(StepUntil([&] { return AlertShown(); }));
        EXPECT_EQ(
            CountLines(LogLevel::Error,
                "no scene 'gamemain': the code modules registered none (scenes registered: " + c.registered + ")"),
            1);
        EXPECT_EQ(AlertText(), "代码加载失败");
        // This is the line a switch to an unregistered scene would leave. Its absence shows that
        // the launch stopped before asking for the switch, not that the switch failed.
        EXPECT_EQ(CountLines(LogLevel::Error, "couldn't be loaded because it has not been registered"), 0)
            << "no switch is asked for";
        // The alert may come while work is still under way, so the scene is checked only after the
        // phase has settled, when a late request would show.
        SettleCodePhase();
        EXPECT_FALSE(SceneRequested());
        EndLaunch();
        ResetDevice();
    }
}

// Each case varies the pack or its signature file and leaves the rest valid. A refused pack must
// have no effect at all: no module registered, no scene and no game start, just one error line and
// the alert.
TEST_F(LaunchCodeTest, WithTheKeySetOnlyASignedPackIsLoaded)
{
    const auto keys = PreUpdateTools::GenerateSigningKeyPair();
    const auto otherKeys = PreUpdateTools::GenerateSigningKeyPair();
    const std::string pack = CodePackOf({{"1", TestModuleImage()}, {"100", GameMainModule()}}, 2);
    const std::vector<std::uint8_t> bytes(pack.begin(), pack.end());
    // Signs the full pack whatever the case. In the cases with a short or missing pack the
    // signature therefore belongs to other bytes, and the expected line still speaks of the
    // unreadable or absent pack, not of a mismatch.
    const auto signature = [&](const std::string& privateKey) {
        return Text(PreUpdateTools::SignDetached(bytes, privateKey));
    };
    struct Case {
        std::string name;
        // None means that no ".sig" file is written.
        std::optional<std::string> signatureFile;
        bool loads;
        std::string errorLine;
    };
    // Cutting the signature to its first 20 bytes gives the numbers in the expected line: 20
    // instead of 64.
    const Case kCases[] = {
        {"signed", signature(keys.privateKeyPem), true, ""},
        {"signed by another key", signature(otherKeys.privateKeyPem), false,
            "is not loaded: the signature does not match the pack"},
        {"no signature", std::nullopt, false, "gcode.pak.sig is missing"},
        {"truncated signature", signature(keys.privateKeyPem).substr(0, 20), false,
            "the signature has 20 bytes instead of 64"},
        {"a pack under 8 bytes", signature(keys.privateKeyPem), false, "is not loaded: it could not be read: "},
        {"no pack", signature(keys.privateKeyPem), false, "is not loaded: there is no such file"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Three bytes stand in for the pack in this case. The two special cases are picked by
        // their names, so a renamed case must be renamed here as well.
        PreparedWithPack(c.name == "a pack under 8 bytes" ? std::string("PK\x03") : pack);
        if (c.name == "no pack")
            std::filesystem::remove(PackPath());
        if (c.signatureFile)
            TestSupport::WriteFile(PackPath().string() + ".sig", *c.signatureFile);
        const auto scenePath = PackPath().parent_path() / "scene" / "gamemain.zip";
        const std::string scene = TestSupport::ReadFile(scenePath); // as written: a zip carries its time
        // The scene package is signed with the accepted key in every case, so a refusal can only
        // be due to the pack.
        TestSupport::WriteFile(scenePath.string() + ".sig",
            Text(PreUpdateTools::SignDetached(
                std::vector<std::uint8_t>(scene.begin(), scene.end()), keys.privateKeyPem)));
        codePackPublicKeyForLaunch = keys.publicKeyHex;
        log.Clear();
        Launch();
        if (c.loads) {
            ASSERT_TRUE(StepUntilGameStarted());
            EXPECT_TRUE(log.Messages(LogLevel::Error).empty());
            EXPECT_FALSE(AlertShown());
        } else {
            SettleCodePhase();
            EXPECT_FALSE(SceneRequested());
            EXPECT_FALSE(log.Contains(LogLevel::Info, "GameMain started"));
            // Entry 1 would have registered this module. Finding it absent shows that the
            // signature is settled before any entry takes effect.
            EXPECT_FALSE(EngineHost::Code::CodeModules::Instance().IsRegistered("LauncherTestUtility"))
                << "no module loaded";
            EXPECT_EQ(CountLines(LogLevel::Error, c.errorLine), 1);
            EXPECT_TRUE(AlertShown());
            EXPECT_EQ(AlertText(), "代码加载失败");
        }
        EndLaunch();
        ResetDevice();
    }
}

// Runs the same game code with and without a hook. HotFixManager is in both packs, so the hook
// script alone makes the difference.
TEST_F(LaunchCodeTest, AHotFixHookInstalledByAModuleTakesOverClearAppData)
{
    const auto image = [](const EngineHost::Code::NativeModule& module) {
        return Text(EngineHost::Code::WriteMetadataImage(module));
    };
    // Names the key 187008 as one to be taken over, then installs a function that logs the key it
    // is called with and returns 'returnOp'. With that, ClearAppData's own body does not run.
    const std::string hook =
        "local HotFix = require('HotFixManager')\n"
        "HotFix.InitInjectHotFixFuncNames('187008')\n"
        "HotFix.SetIsPlaying(true)\n"
        "HotFix.SetInvokeInjectHotFix(function(key) engine.log('taken over ' .. key) return 'returnOp' end)\n";
    // Logs its start line after ClearAppData has returned, so once that line is in the log, the
    // clearing or its replacement is over and the files can be checked.
    const std::string game = "local Utility = require('Utility')\n"
                             "engine.register_component('GameMain', { start = function(self)\n"
                             "  Utility.ClearAppData()\n"
                             "  engine.log('GameMain started 42')\n"
                             "end })\n";
    struct Case {
        std::string name;
        bool hooked;
    };
    for (const Case& c : {Case{"hooked", true}, Case{"not hooked", false}}) {
        SCOPED_TRACE(c.name);
        std::vector<std::pair<std::string, std::string>> entries{
            {"1", image(AppModules::UtilityModule())}, {"2", image(AppModules::HotFixManagerModule())}};
        if (c.hooked)
            entries.emplace_back("100", hook);
        // The hook takes number 100 and moves the game to 101, so the hook is in place before the
        // game's start step calls ClearAppData.
        entries.emplace_back(c.hooked ? "101" : "100", game);
        PreparedWithPack(CodePackOf(entries, static_cast<std::uint16_t>(entries.size())));
        log.Clear();
        Launch();
        ASSERT_TRUE(StepUntilGameStarted());
        EXPECT_TRUE(log.Messages(LogLevel::Error).empty());
        EXPECT_EQ(log.Contains(LogLevel::Info, "taken over 187008"), c.hooked);
        // Taken over, the clearing leaves the cache; its own body deletes it.
        EXPECT_EQ(std::filesystem::exists(deviceRoot() / "files" / "Bundles" / "1.0.0.version"), c.hooked);
        // The pack that was just loaded is part of what gets cleared: without the hook it is gone
        // although its code is still running.
        EXPECT_EQ(std::filesystem::exists(PackPath()), c.hooked);
        EndLaunch();
        ResetDevice();
    }
}

} // namespace
