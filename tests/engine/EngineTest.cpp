#include "engine/Engine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace EngineHost;

namespace {

std::vector<std::string> g_events;

class Recorder : public Component {
public:
    explicit Recorder(std::string name)
        : m_name(std::move(name))
    {
    }
    std::vector<float> seenTimes;

protected:
    void Awake() override { g_events.push_back(m_name + ".Awake"); }
    void Start() override { g_events.push_back(m_name + ".Start"); }
    void Update() override
    {
        g_events.push_back(m_name + ".Update");
        seenTimes.push_back(Time::time());
    }
    void OnDestroy() override { g_events.push_back(m_name + ".OnDestroy"); }

private:
    std::string m_name;
};

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override { g_events.clear(); }
};

TEST_F(EngineTest, RunsCreationStartUpdateAndDestructionInOrder)
{
    {
        Engine engine;
        SceneObject& object = engine.CreateObject("a");
        object.AddComponent<Recorder>("a");
        EXPECT_EQ(g_events, (std::vector<std::string>{"a.Awake"}));
        engine.Step(0.1f);
        engine.Step(0.1f);
        EXPECT_EQ(g_events, (std::vector<std::string>{"a.Awake", "a.Start", "a.Update", "a.Update"}));
        object.Destroy();
        EXPECT_EQ(g_events.back(), "a.Update") << "destruction waits for the end of the frame";
        engine.Step(0.1f);
        EXPECT_EQ(g_events.back(), "a.OnDestroy");
        engine.CreateObject("b").AddComponent<Recorder>("b");
        g_events.clear();
    }
    EXPECT_EQ(g_events, (std::vector<std::string>{"b.OnDestroy"})) << "shutdown destroys what is left";
}

TEST_F(EngineTest, InactiveObjectsGetNoStepsAndReferencesSeeDestruction)
{
    Engine engine;
    SceneObject& object = engine.CreateObject("a");
    Recorder& recorder = object.AddComponent<Recorder>("a");
    Ref<Recorder> ref(recorder);
    object.SetActive(false);
    engine.Step(0.1f);
    EXPECT_EQ(g_events, (std::vector<std::string>{"a.Awake"}));
    object.SetActive(true);
    engine.Step(0.1f);
    EXPECT_EQ(g_events.back(), "a.Update");
    EXPECT_TRUE(ref);
    object.Destroy();
    engine.Step(0.1f);
    EXPECT_FALSE(ref);
    EXPECT_FALSE(Ref<Recorder>());
}

TEST_F(EngineTest, EngineTimeIsFixedWithinAFrame)
{
    Engine engine;
    Recorder& first = engine.CreateObject("a").AddComponent<Recorder>("a");
    Recorder& second = engine.CreateObject("b").AddComponent<Recorder>("b");
    engine.Step(0.25f);
    engine.Step(0.5f);
    EXPECT_EQ(first.seenTimes, (std::vector<float>{0.25f, 0.75f}));
    EXPECT_EQ(second.seenTimes, first.seenTimes);
    EXPECT_FLOAT_EQ(engine.deltaTime(), 0.5f);
    EXPECT_EQ(engine.frameCount(), 2u);
}

TEST_F(EngineTest, QuitNotifiesOnce)
{
    int notified = 0;
    const int id = Application::AddQuittingHandler([&] { ++notified; });
    {
        Engine engine;
        Application::Quit();
        Application::Quit();
        EXPECT_TRUE(engine.quitRequested());
    }
    EXPECT_EQ(notified, 1) << "neither a second quit nor the shutdown notifies again";
    Application::RemoveQuittingHandler(id);
}

TEST_F(EngineTest, RequireComponentRaisesForAMissingComponent)
{
    Engine engine;
    SceneObject& object = engine.CreateObject("a");
    EXPECT_THROW(object.RequireComponent<Recorder>(), MissingComponentError);
    object.AddComponent<Recorder>("a");
    EXPECT_NO_THROW(object.RequireComponent<Recorder>());
}

TEST(RectTransformTest, RotatesAboutItsOwnAxes)
{
    RectTransform rect;
    for (int step = 0; step < 3; ++step)
        rect.Rotate({0, 0, -2});
    EXPECT_NEAR(rect.localEulerAngles().z, 354.0f, 1e-3);
    rect.Rotate({0, 0, 6});
    EXPECT_NEAR(rect.localEulerAngles().z, 0.0f, 1e-3);
}

} // namespace
