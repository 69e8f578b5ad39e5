/*
 * Checks how a scene switch is requested, replaced, applied and failed. A factory registered under
 * a name builds the scene's objects; LoadSceneAsync hands back a request, and the switch itself
 * happens in the next Engine::Step. The tests read the request's isDone, failed and superseded
 * flags before and after that step, and look up objects by name to see which factory ran.
 */
#include "engine/Engine.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace EngineHost;

namespace {

class Marker : public Component { };

// Its creation step needs the reference that the scene sets after adding it.
class NeedsPartner : public Component {
public:
    Ref<Marker> partner;
    // Stays false if Awake does not run at all, so the test catches a missing creation step as
    // well as an early one.
    bool partnerPresentAtCreation = false;

protected:
    void Awake() override { partnerPresentAtCreation = static_cast<bool>(partner); }
};

TEST(SceneManagerTest, SwitchAtTheNextFrameKeepsMarkedObjects)
{
    Engine engine;
    engine.scenes().Register("gamemain", [](Engine& e) { e.CreateObject("game root"); });
    // Held through a Ref, which turns false once the component is destroyed; a plain reference
    // could not be asked about that afterwards.
    Ref<Marker> kept(engine.CreateObject("kept").AddComponent<Marker>());
    kept->sceneObject().MarkDontDestroyOnLoad();
    Ref<Marker> dropped(engine.CreateObject("dropped").AddComponent<Marker>());

    auto request = engine.scenes().LoadSceneAsync("gamemain");
    EXPECT_FALSE(request->isDone);
    EXPECT_TRUE(dropped) << "nothing changes before the next frame";
    engine.Step(0.016f);
    EXPECT_TRUE(request->isDone);
    EXPECT_TRUE(kept);
    EXPECT_FALSE(dropped);
    EXPECT_NE(engine.FindObject("game root"), nullptr);
    EXPECT_EQ(engine.scenes().activeSceneName(), "gamemain");
}

TEST(SceneManagerTest, UnknownSceneWritesAnErrorLine)
{
    Engine engine;
    TestSupport::LogCapture capture;
    auto request = engine.scenes().LoadSceneAsync("nowhere");
    // The failure is known as soon as the call returns, with no frame in between.
    EXPECT_TRUE(request->failed);
    EXPECT_TRUE(capture.Contains(LogLevel::Error, "'nowhere'"));
}

TEST(SceneManagerTest, ASecondSwitchBeforeTheFirstIsAppliedSupersedesIt)
{
    Engine engine;
    engine.scenes().Register("login", [](Engine& e) { e.CreateObject("login root"); });
    engine.scenes().Register("gamemain", [](Engine& e) { e.CreateObject("game root"); });
    auto first = engine.scenes().LoadSceneAsync("login");
    auto second = engine.scenes().LoadSceneAsync("gamemain");
    // isDone alone does not mean that a scene was loaded: a replaced request is done too, with
    // superseded set and failed clear.
    EXPECT_TRUE(first->isDone) << "the first handle does not wait for ever";
    EXPECT_TRUE(first->superseded);
    EXPECT_FALSE(first->failed);
    EXPECT_FALSE(second->isDone);

    TestSupport::LogCapture capture;
    // Asked for while "gamemain" is still pending, to show that a failed request leaves the
    // pending one in place.
    auto unknown = engine.scenes().LoadSceneAsync("nowhere");
    EXPECT_TRUE(unknown->failed);
    EXPECT_FALSE(second->superseded) << "a switch that cannot start replaces nothing";

    engine.Step(0.016);
    EXPECT_TRUE(second->isDone);
    EXPECT_FALSE(second->superseded);
    EXPECT_EQ(engine.scenes().activeSceneName(), "gamemain");
    // The replaced scene's factory has not run, or its root object would be found here.
    EXPECT_EQ(engine.FindObject("login root"), nullptr);
    EXPECT_NE(engine.FindObject("game root"), nullptr);
}

TEST(SceneManagerTest, TheFactoryBuildsInOnePassBeforeAnyCreationStep)
{
    Engine engine;
    NeedsPartner* needs = nullptr;
    engine.scenes().Register("scene", [&](Engine& e) {
        needs = &e.CreateObject("first").AddComponent<NeedsPartner>();
        // The partner is created and set after NeedsPartner was added, so an Awake run from within
        // AddComponent would find the reference empty.
        needs->partner = e.CreateObject("created after it").AddComponent<Marker>();
    });
    engine.scenes().LoadSceneAsync("scene");
    engine.Step(0.016);
    // The pointer is set inside the factory, so null here means that the factory did not run.
    ASSERT_NE(needs, nullptr);
    EXPECT_TRUE(needs->partnerPresentAtCreation);
}

TEST(SceneManagerTest, AThrowingFactoryIsLoggedAndTheSwitchEndsFailed)
{
    Engine engine;
    TestSupport::LogCapture capture;
    engine.scenes().Register("broken", [](Engine& e) {
        e.CreateObject("half built");
        throw std::runtime_error("no such prefab");
    });
    // Counts the ends of frames, to show that the exception does not cut the step short.
    int frameEnds = 0;
    engine.AddEndOfFrameCallback([&] { ++frameEnds; });
    auto request = engine.scenes().LoadSceneAsync("broken");
    engine.Step(0.016);
    EXPECT_TRUE(request->isDone);
    EXPECT_TRUE(request->failed);
    EXPECT_EQ(frameEnds, 1) << "the frame goes on";
    EXPECT_TRUE(
        capture.Contains(LogLevel::Exception, "std::runtime_error: no such prefab (in factory of scene \"broken\")"));
    // What the factory made before it threw stays in the scene; there is no rollback.
    EXPECT_NE(engine.FindObject("half built"), nullptr);
}

} // namespace
