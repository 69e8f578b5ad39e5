/*
 * Runs small Lua modules against an engine and checks the results from both sides: C++ inspects
 * the scene objects and the log, while Eval reads globals that the Lua code left behind. A typical
 * test loads modules that register component types and scenes, switches to a scene so that its
 * objects get built, then steps frames to run the components. Globals such as Left, After and Held
 * are assigned while a scene is being built, so they can be read after the switch, not straight
 * after Load. A component type must be registered before a scene that uses it is built.
 */
#include "engine/code/LuaBinding.h"

#include "engine/Device.h"
#include "engine/Engine.h"
#include "engine/code/ComponentTypes.h"
#include "engine/code/LuaComponent.h"
#include "CodeModulesFixture.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace EngineHost;
using namespace EngineHost::Code;

namespace {

// A C++ component type that keeps the fields it was made with.
class Badge : public Component {
public:
    // Parentheses matter in the initializer: with braces, nlohmann::json can take its argument as
    // a one-element list and store an array around the fields.
    explicit Badge(nlohmann::json fields)
        : fields(std::move(fields))
    {
    }
    nlohmann::json fields;
};

// Gives each test a fresh engine beside the module state of the base fixture, plus the C++ type
// Badge, which Lua can then name like one of its own types.
class LuaBindingTest : public CodeModulesFixture {
protected:
    void SetUp() override
    {
        CodeModulesFixture::SetUp();
        engine = std::make_unique<Engine>();
        // The registry is reached through static calls and not through the engine, so resetting
        // the engine does not undo this entry; TearDown removes it by name.
        ComponentTypes::Register("Badge", [](SceneObject& object, const nlohmann::json& fields) -> Component& {
            return object.AddComponent<Badge>(fields);
        });
    }
    void TearDown() override
    {
        // The engine goes first, so its scene objects and their Lua components end while the Badge
        // entry and the base fixture's modules are still in place.
        engine.reset();
        ComponentTypes::Remove("Badge");
        CodeModulesFixture::TearDown();
    }

    // Loads a scene and runs the one frame that completes the request. That frame already counts
    // for the new components: awake, start and a first update of 0.25 seconds have run on return.
    // A failed ASSERT here leaves this helper but not the calling test, which carries on with its
    // next line.
    void SwitchTo(const std::string& scene)
    {
        auto request = engine->scenes().LoadSceneAsync(scene);
        engine->Step(0.25f);
        ASSERT_TRUE(request->isDone && !request->failed) << scene;
    }

    std::unique_ptr<Engine> engine;
};

// Steps is a global list to which the methods append in call order, so one string comparison can
// check the sequence across several objects. The update entry carries the new count, as in
// 'a.update1'. Loading this module again would start an empty list.
constexpr const char* kCounterType = R"(
Steps = {}
engine.register_component('Counter', {
    awake = function(self)
        self.count = 0
        table.insert(Steps, self.name .. '.awake')
    end,
    start = function(self) table.insert(Steps, self.name .. '.start') end,
    update = function(self, dt)
        self.count = self.count + 1
        self.seconds = (self.seconds or 0) + dt
        table.insert(Steps, self.name .. '.update' .. self.count)
    end,
    destroy = function(self) table.insert(Steps, self.name .. '.destroy') end,
    label = function(self) return self.name .. ':' .. tostring(self.fields.step) end,
})
)";

TEST_F(LuaBindingTest, ComponentTypeOfOneModuleBuildsTheSceneOfALaterOne)
{
    // The two modules share nothing but the type name 'Counter': the second finds it through the
    // registration made by the first, which is why this one is loaded first.
    Load(kCounterType, "100");
    Load(R"(
engine.register_scene('arena', function(scene)
    local a = scene:create_object('a')
    Left = a:add_component('Counter', { step = 1 })
    local b = scene:create_object('b')
    Right = b:add_component('Counter', { step = 2 })
end)
)",
        "101");
    EXPECT_TRUE(ComponentTypes::Has("Counter"));
    SwitchTo("arena");
    // This is the second update, since the switch ran the first. Both deltas are 0.25, so seconds
    // adds up to exactly 0.5 with no rounding in the printed text.
    engine->Step(0.25f);

    ASSERT_NE(engine->FindObject("a"), nullptr);
    EXPECT_NE(engine->FindObject("a")->GetComponent<LuaComponent>(), nullptr);
    // The steps go in phases over the whole scene: both awakes, then both starts, then the updates
    // frame by frame. Running a to its end before touching b would give a different string.
    EXPECT_EQ(
        Eval("table.concat(Steps, ' ')"), "a.awake b.awake a.start b.start a.update1 b.update1 a.update2 b.update2");
    // Each instance has its own table; the definition's functions are its methods.
    EXPECT_EQ(Eval("Left.count .. ' ' .. Right.count .. ' ' .. Left.seconds"), "2 2 0.5");
    // label is not one of the engine's steps but an extra function of the definition, callable on
    // the instance. It reads the fields table passed to add_component, hence 1 for a and 2 for b.
    EXPECT_EQ(Eval("Left:label() .. ' ' .. Right:label()"), "a:1 b:2");
    EXPECT_EQ(Eval("Left.object:name()"), "a");

    // The destroy step is looked for after one more frame. As the last entry, it must come after
    // whatever b, still alive, logged in that frame.
    engine->FindObject("a")->Destroy();
    engine->Step(0.25f);
    EXPECT_EQ(Eval("Steps[#Steps]"), "a.destroy");
}

// Faulty objects are placed before a working Counter, so an error that cut the frame short would
// show up as missing updates on After. SwitchTo also demands that the scene load succeeds even
// though an awake raises an error.
TEST_F(LuaBindingTest, LuaErrorsInStepsAreContainedAndTheFrameGoesOn)
{
    Load(kCounterType, "120");
    Load(R"(
engine.register_component('Faulty', {
    awake = function(self) if self.fields.failAwake then error('no start for ' .. self.name) end end,
    update = function(self) error('boom in ' .. self.name) end,
})
engine.register_scene('faulty', function(scene)
    scene:create_object('spinner'):add_component('Faulty')
    scene:create_object('broken'):add_component('Faulty', { failAwake = true })
    After = scene:create_object('after'):add_component('Counter')
end)
)",
        "121");
    // Opened before the switch, because the awake error and the first update errors are already
    // logged during it.
    TestSupport::LogCapture capture;
    SwitchTo("faulty");
    engine->Step(0.25f);

    EXPECT_EQ(Eval("After.count"), "2") << "the component after the failing ones still runs";
    const auto exceptions = capture.Messages(LogLevel::Exception);
    const auto has = [&](const std::string& text) {
        return std::any_of(exceptions.begin(), exceptions.end(),
            [&](const std::string& line) { return line.find(text) != std::string::npos; });
    };
    EXPECT_TRUE(has("component Faulty on 'spinner', update: 121:4: boom in spinner"));
    EXPECT_TRUE(has("component Faulty on 'broken', awake: 121:3: no start for broken"));
    EXPECT_TRUE(has("CodeModuleError"));
    // A failed creation step leaves the component attached; its updates fail on their own.
    EXPECT_NE(engine->FindObject("broken")->GetComponent<LuaComponent>(), nullptr);
    EXPECT_TRUE(has("component Faulty on 'broken', update"));
}

// The root is switched off after the Counter has been added two levels below it, while the leaf's
// own active flag is never touched.
TEST_F(LuaBindingTest, ObjectsMadeWithAParentJoinTheHierarchy)
{
    Load(kCounterType, "125");
    Load(R"(
engine.register_scene('tree', function(scene)
    local root = scene:create_object('root')
    local child = scene:create_object('child', root)
    Leaf = scene:create_object('leaf', child):add_component('Counter')
    root:set_active(false)
end)
)",
        "126");
    SwitchTo("tree");
    SceneObject* leaf = engine->FindObject("leaf");
    ASSERT_NE(leaf, nullptr);
    ASSERT_NE(leaf->parent(), nullptr);
    EXPECT_EQ(leaf->parent()->name(), "child");
    EXPECT_EQ(leaf->parent()->parent(), engine->FindObject("root"));
    EXPECT_FALSE(leaf->activeInHierarchy());
    // The value is "0" and not "nil" because awake, which sets count, still ran; it is the updates
    // that are held back.
    EXPECT_EQ(Eval("Leaf.count"), "0") << "an inactive ancestor stops the steps";
}

TEST_F(LuaBindingTest, CppTypesTakeTheirFieldsFromLua)
{
    Load(R"(
engine.register_scene('badges', function(scene)
    local o = scene:create_object('holder')
    NoSelf = o:add_component('Badge', { title = 'gold', sizes = { 1, 2, 3 }, nested = { on = true } })
    o:set_active(false)
end)
)",
        "130");
    SwitchTo("badges");
    SceneObject* holder = engine->FindObject("holder");
    ASSERT_NE(holder, nullptr);
    EXPECT_FALSE(holder->activeSelf());
    ASSERT_NE(holder->GetComponent<Badge>(), nullptr);
    // A Lua sequence becomes a JSON array and a table with string keys an object, also when
    // nested. nlohmann::json compares 1 and 1.0 as equal, so this does not pin down whether the
    // sizes arrive as integers or floats.
    EXPECT_EQ(holder->GetComponent<Badge>()->fields,
        nlohmann::json::parse(R"({"title": "gold", "sizes": [1, 2, 3], "nested": {"on": true}})"));
    // add_component hands back an instance table for Lua types, but a C++ type has none, so the
    // global stays nil. The holder checks above show that the scene was really built.
    EXPECT_EQ(Eval("NoSelf"), "nil");
}

TEST_F(LuaBindingTest, MisuseRaisesLuaErrorsWithClearTexts)
{
    // Plain must exist, so that the later call with bad fields gets past the type lookup and fails
    // on the fields themselves.
    Load("engine.register_component('Plain', {})", "140");
    // expected is a part of the error text; an empty string means that the code must load without
    // an error.
    struct Case {
        const char* code;
        const char* expected;
    };
    const Case cases[] = {
        {"engine.register_component('Bad', { update = 5 })", "'Bad.update' is not a function"},
        {"engine.register_component(nil, {})", "bad argument #1 to 'register_component' (string expected, got nil)"},
        {"engine.register_scene('s', 42)", "bad argument #2 to 'register_scene' (function expected, got number)"},
        {"engine.register_scene('s', { objects = 'none' })", "objects: an array expected"},
        {"Scene = { create_object = nil } local o = nil", ""},
    };
    for (const Case& c : cases) {
        const std::string error = LoadError(c.code, "141");
        // The empty case needs its own comparison, because find with an empty string succeeds on
        // any text and would accept every error.
        if (*c.expected == '\0')
            EXPECT_EQ(error, "") << c.code;
        else
            EXPECT_NE(error.find(c.expected), std::string::npos) << c.code << " -> " << error;
    }

    // Objects made in a scene: unknown types, bad fields and destroyed objects.
    Load(R"(
engine.register_scene('misuse', function(scene)
    Held = scene:create_object('held')
    UnknownType = select(2, pcall(Held.add_component, Held, 'Nobody'))
    BadFields = select(2, pcall(Held.add_component, Held, 'Plain', { print }))
    NotBoolean = select(2, pcall(Held.set_active, Held, 'yes'))
end)
)",
        "142");
    // The factory keeps the errors itself: pcall returns false and the message, and select(2, ...)
    // drops the false. The methods are passed to pcall as plain functions, so Held is given
    // explicitly as their first argument.
    SwitchTo("misuse");
    EXPECT_EQ(Eval("UnknownType"), "unknown component type 'Nobody'");
    EXPECT_EQ(Eval("BadFields"), "a function value has no JSON form");
    // Counting starts at the object itself, so the one visible argument of set_active is number 2.
    EXPECT_EQ(Eval("NotBoolean"), "bad argument #2 to 'set_active' (boolean expected, got string)");
    engine->FindObject("held")->Destroy();
    engine->Step(0.25f);
    // Held outlives its scene object. Calling a method through it afterwards raises a Lua error
    // that starts with the method's name.
    EXPECT_EQ(Eval("select(2, pcall(Held.name, Held))"), "name: the scene object has been destroyed");
}

TEST_F(LuaBindingTest, TimePlatformAndLog)
{
    // The device profile is set through static calls and is not part of the fixture, so the old
    // one is kept here and put back once the module has run.
    const DeviceProfile previous = Device::Profile();
    DeviceProfile android = previous;
    android.platform = Platform::Android;
    Device::Use(android);
    // The two steps give 0.5 + 0.25 = 0.75, both exact in binary, so the time can be compared as
    // text.
    engine->Step(0.5f);
    engine->Step(0.25f);
    TestSupport::LogCapture capture;
    Load(R"(
Now = engine.time()
Where = engine.platform()
engine.log('plain line')
engine.log_warning('careful')
engine.log_error('broken ' .. 7)
)",
        "150");
    Device::Use(previous);
    // Now and Where were filled while the module loaded, so restoring the profile beforehand does
    // not change what is read here.
    EXPECT_EQ(Eval("Now"), "0.75");
    EXPECT_EQ(Eval("Where"), "Android");
    // Whole lists are compared, so a further line at the same level while the capture is open
    // would fail the test too.
    EXPECT_EQ(capture.Messages(LogLevel::Info), std::vector<std::string>{"plain line"});
    EXPECT_EQ(capture.Messages(LogLevel::Warning), std::vector<std::string>{"careful"});
    EXPECT_EQ(capture.Messages(LogLevel::Error), std::vector<std::string>{"broken 7"});
}

// Passes register_scene a table in place of a function; the table has the same shape as a JSON
// scene description.
TEST_F(LuaBindingTest, SceneFromADescriptionTable)
{
    Load(kCounterType, "160");
    Load(R"(
engine.register_scene('described', { objects = {
    { name = 'panel', active = false, rect = { sizeDelta = { 300, 40 } },
      components = { { type = 'Counter', fields = { step = 9 } }, { type = 'Badge' } } },
} })
)",
        "161");
    SwitchTo("described");
    SceneObject* panel = engine->FindObject("panel");
    ASSERT_NE(panel, nullptr);
    EXPECT_FALSE(panel->activeSelf());
    EXPECT_EQ(panel->rect().sizeDelta, (Vector2{300, 40}));
    EXPECT_NE(panel->GetComponent<LuaComponent>(), nullptr);
    EXPECT_NE(panel->GetComponent<Badge>(), nullptr);
    // Being inactive does not hold back awake, but start and update are missing although the
    // switch ran a frame.
    EXPECT_EQ(Eval("table.concat(Steps, ' ')"), "panel.awake");
}

TEST_F(LuaBindingTest, LuaTypesAndScenesGoWithTheState)
{
    Load(kCounterType, "170");
    Load(
        "engine.register_scene('later', function(scene) scene:create_object('x'):add_component('Counter') end)", "171");
    SwitchTo("later");
    ASSERT_NE(engine->FindObject("x"), nullptr);
    // Closes the modules while a scene with one of their components is still live. The types
    // registered from Lua go away; Badge, registered from C++, stays.
    modules().Close();
    EXPECT_FALSE(ComponentTypes::Has("Counter"));
    EXPECT_TRUE(ComponentTypes::Has("Badge"));
    engine->Step(0.25f); // the orphaned component's steps do nothing

    TestSupport::LogCapture capture;
    // SwitchTo is not used because it would also require that the request has not failed. Here the
    // request must finish, and the reason must appear in the log as an exception.
    auto request = engine->scenes().LoadSceneAsync("later");
    engine->Step(0.25f);
    EXPECT_TRUE(request->isDone);
    EXPECT_TRUE(capture.Contains(LogLevel::Exception, "scene 'later' belongs to code modules that have been closed"));
}

} // namespace
