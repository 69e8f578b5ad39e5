#include "engine/Engine.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

using namespace EngineHost;

namespace {

class Marker : public Component {};

TEST(SceneManagerTest, SwitchAtTheNextFrameKeepsMarkedObjects)
{
    Engine engine;
    engine.scenes().Register("gamemain", [](Engine& e) { e.CreateObject("game root"); });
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
    EXPECT_TRUE(request->failed);
    EXPECT_TRUE(capture.Contains(LogLevel::Error, "'nowhere'"));
}

} // namespace
