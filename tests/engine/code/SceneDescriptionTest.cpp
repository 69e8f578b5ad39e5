/*
 * Checks how JSON scene descriptions are parsed, built into objects and registered from asset
 * packages. Parse rejects a description with a wrong structure by throwing an error that names the
 * place, while BuildScene is more tolerant: it logs a component that it cannot make, skips it and
 * goes on. Opening a package on the main thread registers the usable descriptions as scenes, which
 * are then loaded like those registered from code. The components come from a C++ type, Label, and
 * a Lua type, GameMain, whose global Made records each awake.
 */
#include "engine/code/SceneDescription.h"

#include "engine/Engine.h"
#include "engine/code/ComponentTypes.h"
#include "engine/code/LuaComponent.h"
#include "engine/web/AssetPackage.h"
#include "CodeModulesFixture.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "support/TestZip.h"

#include <gtest/gtest.h>

#include <thread>

using namespace EngineHost;
using namespace EngineHost::Code;
using nlohmann::json;

namespace {

class Label : public Component {
public:
    explicit Label(std::string text)
        : text(std::move(text))
    {
    }
    std::string text;
};

// Both objects mix good and bad parts on purpose. Missing is registered nowhere and stands between
// two valid components, and the first Label of Child has a number where its factory needs a
// string. The structure itself is valid, so Parse accepts it and the trouble appears during
// building.
constexpr const char* kDescription = R"({"objects": [
    {"name": "Root", "parent": null, "active": true,
     "rect": {"anchorMin": [0, 0], "anchorMax": [1, 1], "anchoredPosition": [4, -2], "sizeDelta": [10, 20], "pivot": [0, 1]},
     "components": [{"type": "Label", "fields": {"text": "title"}}, {"type": "Missing"}, {"type": "GameMain", "fields": {"level": 3}}]},
    {"name": "Child", "parent": "Root", "active": false,
     "components": [{"type": "Label", "fields": {"text": 12}}, {"type": "Label", "fields": {"text": "second"}}]}
]})";

class SceneDescriptionTest : public CodeModulesFixture {
protected:
    void SetUp() override
    {
        CodeModulesFixture::SetUp();
        engine = std::make_unique<Engine>();
        // at throws when text is absent and get throws when it is not a string. Both run before
        // AddComponent is entered, so a refused description leaves no half-made Label on the
        // object.
        ComponentTypes::Register("Label", [](SceneObject& object, const json& fields) -> Component& {
            return object.AddComponent<Label>(fields.at("text").get<std::string>());
        });
        // Made gets name and level joined, as in 'Root:3'. Lua 5.3 and later print a float as 3.0,
        // so the plain 3 also shows that a JSON integer stays an integer.
        Load("Made = {} engine.register_component('GameMain', { awake = function(self) "
             "table.insert(Made, self.name .. ':' .. self.fields.level) end })",
            "100");
    }
    void TearDown() override
    {
        // As SetUp in reverse: the engine and its components end before the Label entry and the
        // modules go.
        engine.reset();
        ComponentTypes::Remove("Label");
        CodeModulesFixture::TearDown();
    }

    // Loads a scene within one frame and returns the outcome, so that the caller's ASSERT_TRUE can
    // end the test itself, which an ASSERT in this helper could not do.
    bool Switch(const std::string& scene)
    {
        auto request = engine->scenes().LoadSceneAsync(scene);
        engine->Step(0.1);
        return request->isDone && !request->failed;
    }

    std::unique_ptr<Engine> engine;
};

TEST_F(SceneDescriptionTest, BuildsRegisteredTypesAndSkipsAnUnknownOneWithOneErrorLine)
{
    TestSupport::LogCapture capture;
    // Builds straight into the engine, with no scene request and no Step; "menu" serves here as
    // the name used in the log lines. The span leaves out the string's closing zero, which is not
    // part of the JSON.
    BuildScene(*engine, "menu",
        SceneDescription::Parse(
            std::span(reinterpret_cast<const std::uint8_t*>(kDescription), std::strlen(kDescription))));

    SceneObject* root = engine->FindObject("Root");
    SceneObject* child = engine->FindObject("Child");
    ASSERT_TRUE(root && child);
    EXPECT_EQ(child->parent(), root);
    EXPECT_TRUE(root->activeSelf());
    EXPECT_FALSE(child->activeSelf());
    EXPECT_EQ(root->rect().anchorMin, (Vector2{0, 0}));
    EXPECT_EQ(root->rect().anchorMax, (Vector2{1, 1}));
    EXPECT_EQ(root->rect().anchoredPosition, (Vector2{4, -2}));
    EXPECT_EQ(root->rect().sizeDelta, (Vector2{10, 20}));
    EXPECT_EQ(root->rect().pivot, (Vector2{0, 1}));
    EXPECT_EQ(child->rect().sizeDelta, RectTransform{}.sizeDelta) << "absent rect fields keep the defaults";

    ASSERT_NE(root->GetComponent<Label>(), nullptr);
    EXPECT_EQ(root->GetComponent<Label>()->text, "title");
    // GameMain follows the unknown type in the list, so its presence shows that the skip does not
    // drop the rest of the components.
    EXPECT_NE(root->GetComponent<LuaComponent>(), nullptr);
    // No frame has been stepped, so awake must have run during the build, with the fields already
    // in place.
    EXPECT_EQ(Eval("table.concat(Made, ' ')"), "Root:3");
    // The Label whose fields its type refuses is left out; the next one is built.
    ASSERT_NE(child->GetComponent<Label>(), nullptr);
    EXPECT_EQ(child->GetComponent<Label>()->text, "second");

    const auto errors = capture.Messages(LogLevel::Error);
    // One line for each bad component and none for the good ones; the two lines follow the order
    // of the objects in the description.
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0], "Scene 'menu', object 'Root': unknown component type 'Missing'; the component is skipped");
    EXPECT_NE(errors[1].find("Scene 'menu', object 'Child': component 'Label' could not be added; it is skipped: "),
        std::string::npos)
        << errors[1];
}

TEST_F(SceneDescriptionTest, MalformedDescriptionsNameTheirFirstProblem)
{
    struct Case {
        const char* description;
        const char* problem;
    };
    // Each problem starts with the path to the faulty value, with indexes counted from 0. A parent
    // must be named by an object earlier in the list: "b" does exist in the fifth case, but after
    // "a", so it is refused. This order also rules out parent cycles.
    const Case cases[] = {
        {R"([])", "top level: an object expected"},
        {R"({"objects": {}})", "objects: an array expected"},
        {R"({"objects": [7]})", "objects[0]: an object expected"},
        {R"({"objects": [{"parent": null}]})", "objects[0].name: a name expected"},
        {R"({"objects": [{"name": "a", "parent": "b"}, {"name": "b"}]})",
            "objects[0].parent: no earlier object is named \"b\""},
        {R"({"objects": [{"name": "a", "parent": 3}]})",
            "objects[0].parent: the name of an earlier object or null expected"},
        {R"({"objects": [{"name": "a", "active": "yes"}]})", "objects[0].active: true or false expected"},
        {R"({"objects": [{"name": "a", "rect": [1, 2]}]})", "objects[0].rect: an object expected"},
        {R"({"objects": [{"name": "a", "rect": {"pivot": [1]}}]})", "objects[0].rect.pivot: two numbers expected"},
        {R"({"objects": [{"name": "a", "rect": {"sizeDelta": ["1", 2]}}]})",
            "objects[0].rect.sizeDelta: two numbers expected"},
        {R"({"objects": [{"name": "a", "components": {}}]})", "objects[0].components: an array expected"},
        {R"({"objects": [{"name": "a", "components": [{"fields": {}}]}]})",
            "objects[0].components[0].type: a component type name expected"},
        {R"({"objects": [{"name": "a", "components": [{"type": ""}]}]})",
            "objects[0].components[0].type: a component type name expected"},
        {R"({"objects": [)", "top level: not JSON"},
    };
    for (const Case& c : cases) {
        // The string owns the bytes that the span points to and has to live until Parse is done;
        // it also labels a failure.
        const std::string text = c.description;
        try {
            SceneDescription::Parse(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
            // Reached when Parse did not throw. An exception of another type is not caught below
            // and fails the test as well.
            ADD_FAILURE() << "accepted: " << text;
        } catch (const SceneDescriptionError& error) {
            EXPECT_EQ(std::string(error.what()), std::string("scene description: ") + c.problem) << text;
        }
    }
}

TEST_F(SceneDescriptionTest, OpeningAPackageRegistersTheScenesItDescribes)
{
    TestSupport::TempDir folder;
    const auto path = folder / "gamemain.zip";
    TestSupport::WriteZip(path,
        {
            {"scenes/gamemain.scene.json", kDescription},
            {"kept.scene.json", R"({"objects": [{"name": "FromPackage"}]})"},
            {"broken.scene.json", "{ not json"},
            {"notes.json", "{}"},
        });
    // Registered before the package is opened, because the test is about which of two claims to
    // the name "kept" wins.
    engine->scenes().Register("kept", [](Engine& e) { e.CreateObject("FromCode"); });

    TestSupport::LogCapture capture;
    // Opening the package is enough to register its scenes. The scene name is the file name
    // without its folder and the ending ".scene.json", so "scenes/gamemain.scene.json" becomes
    // "gamemain", while "notes.json" lacks that ending and is passed over.
    const auto package = AssetPackage::LoadFromFile(path.string());
    EXPECT_TRUE(engine->scenes().IsRegistered("gamemain"));
    EXPECT_FALSE(engine->scenes().IsRegistered("broken"));
    EXPECT_FALSE(engine->scenes().IsRegistered("notes"));
    // An unusable description costs its own scene and a log line; the package still opens and the
    // other scenes are registered.
    EXPECT_TRUE(capture.Contains(LogLevel::Error,
        "The description of scene 'broken' (broken.scene.json) cannot be used: "
        "EngineHost::Code::SceneDescriptionError: scene description: top level: not JSON"));

    ASSERT_TRUE(Switch("gamemain"));
    ASSERT_NE(engine->FindObject("Child"), nullptr);
    EXPECT_EQ(engine->FindObject("Child")->parent(), engine->FindObject("Root"));
    // Registering built nothing: GameMain woke once, in the switch just made.
    EXPECT_EQ(Eval("table.concat(Made, ' ')"), "Root:3");
    EXPECT_TRUE(capture.Contains(LogLevel::Error, "unknown component type 'Missing'"));

    ASSERT_TRUE(Switch("kept"));
    EXPECT_NE(engine->FindObject("FromCode"), nullptr) << "a scene registered before keeps its factory";
    // The description from the package was not added to the existing scene either.
    EXPECT_EQ(engine->FindObject("FromPackage"), nullptr);
}

TEST_F(SceneDescriptionTest, APackageOpenedOffTheMainThreadRegistersNothingThere)
{
    const auto bytes = TestSupport::ZipBytes({{"worker.scene.json", R"({"objects": [{"name": "W"}]})"}});
    std::shared_ptr<AssetPackage> package;
    // The lambda writes package by reference. The join below ends the thread before the main
    // thread reads it, so no lock is needed.
    std::thread opener([&] { package = AssetPackage::LoadFromMemory(bytes); });
    opener.join();
    ASSERT_NE(package, nullptr);
    // The package itself opened without trouble; just the registration was left out on that
    // thread.
    EXPECT_FALSE(engine->scenes().IsRegistered("worker"));

    // Handed to the main thread, the same call registers it.
    RegisterDescribedScenes(*package);
    EXPECT_TRUE(engine->scenes().IsRegistered("worker"));
    ASSERT_TRUE(Switch("worker"));
    EXPECT_NE(engine->FindObject("W"), nullptr);
}

} // namespace
