/*
 * Checks when a component's creation step, Awake, runs if the component is added while a
 * SceneBuild is alive. Components append each step to a shared list, and the tests compare that
 * list as a whole, so order counts as much as presence. Inside a SceneBuild the creation steps are
 * held back; they run when the outermost one goes out of scope, which is why the tests wrap it in
 * braces. Start steps come later, from Engine::Step.
 */
#include "engine/Engine.h"
#include "engine/SceneBuild.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace EngineHost;

namespace {

// Global because the components write to it without knowing the test; the fixture empties it
// before each test.
std::vector<std::string> g_events;

// Reads, in its creation step, a reference that the scene sets after creating it.
class Reader : public Component {
public:
    Ref<Component> target;
    std::string seen;

protected:
    void Awake() override
    {
        // An unset reference tests as false, so "nothing" is what a creation step run straight
        // from AddComponent would record.
        seen = target ? target->sceneObject().name() : "nothing";
        g_events.push_back("Reader.Awake saw " + seen);
    }
};

class Named : public Component {
public:
    explicit Named(std::string name)
        : m_name(std::move(name))
    {
    }

protected:
    void Awake() override { g_events.push_back(m_name + ".Awake"); }
    void Start() override { g_events.push_back(m_name + ".Start"); }

private:
    std::string m_name;
};

class SceneBuildTest : public ::testing::Test {
protected:
    void SetUp() override { g_events.clear(); }
    Engine engine;
};

TEST_F(SceneBuildTest, CreationStepsRunAfterThePassInCreationOrder)
{
    Reader* reader = nullptr;
    {
        SceneBuild build(engine);
        reader = &engine.CreateObject("reader").AddComponent<Reader>();
        engine.CreateObject("first").AddComponent<Named>("first");
        Named& target = engine.CreateObject("target").AddComponent<Named>("target");
        // Set after the reader was added. It still arrives in time because the reader's Awake
        // waits for the end of the scope.
        reader->target = target;
        EXPECT_TRUE(g_events.empty()) << "nothing is created while the pass runs";
    }
    // The order is that of creation: the reader comes first although its target was made last.
    EXPECT_EQ(g_events, (std::vector<std::string>{"Reader.Awake saw target", "first.Awake", "target.Awake"}));
    EXPECT_EQ(reader->seen, "target");

    g_events.clear();
    engine.CreateObject("later").AddComponent<Named>("later");
    EXPECT_EQ(g_events, (std::vector<std::string>{"later.Awake"})) << "one component added alone is created at once";
}

TEST_F(SceneBuildTest, NestedBuildsWaitForTheOutermostAndDestroyedComponentsAreSkipped)
{
    {
        SceneBuild outer(engine);
        engine.CreateObject("a").AddComponent<Named>("a");
        {
            SceneBuild inner(engine);
            engine.CreateObject("b").AddComponent<Named>("b");
        }
        // The inner build has ended by now, yet "b" is still waiting, since the outer one is
        // alive.
        EXPECT_TRUE(g_events.empty());
        SceneObject& doomed = engine.CreateObject("doomed");
        doomed.AddComponent<Named>("doomed");
        // Destroy marks the object and leaves it in place, so its component still gets Awake at
        // the end of the scope and Start in the step below.
        doomed.Destroy();
    }
    EXPECT_EQ(g_events, (std::vector<std::string>{"a.Awake", "b.Awake", "doomed.Awake"}))
        << "an object marked for destruction lives until the end of the frame";
    engine.Step(0.016);
    EXPECT_EQ(g_events,
        (std::vector<std::string>{"a.Awake", "b.Awake", "doomed.Awake", "a.Start", "b.Start", "doomed.Start"}));
}

TEST_F(SceneBuildTest, AComponentWaitingForItsCreationStepGetsNoOtherStep)
{
    SceneBuild build(engine);
    engine.CreateObject("waiting").AddComponent<Named>("waiting");
    // The build is still alive during this frame, so the component has not had its Awake and must
    // be passed over.
    engine.Step(0.016);
    EXPECT_TRUE(g_events.empty()) << "no start step before the creation step";
}

TEST_F(SceneBuildTest, AComponentAddedByACreationStepAfterThePassIsCreatedAtOnce)
{
    // Writes one event before and one after adding a component, which shows whether the new
    // component's Awake runs inside the AddComponent call or after it.
    class Spawner : public Component {
    protected:
        void Awake() override
        {
            g_events.push_back("Spawner.Awake");
            sceneObject().AddComponent<Named>("spawned");
            g_events.push_back("Spawner.Awake end");
        }
    };
    {
        SceneBuild build(engine);
        engine.CreateObject("spawner").AddComponent<Spawner>();
        engine.CreateObject("next").AddComponent<Named>("next");
    }
    // "spawned.Awake" falls between the spawner's two lines, and "next", which was queued earlier,
    // still follows: the new component does not join the queue.
    EXPECT_EQ(
        g_events, (std::vector<std::string>{"Spawner.Awake", "spawned.Awake", "Spawner.Awake end", "next.Awake"}));
}

} // namespace
