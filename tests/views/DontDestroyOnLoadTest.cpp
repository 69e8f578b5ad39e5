/*
 * Checks that DontDestroyOnLoad keeps its object alive through scene switches while an unmarked
 * object is destroyed. LoadSceneAsync only requests the switch; the next Step carries it out.
 */
#include "views/DontDestroyOnLoad.h"

#include "engine/Engine.h"

#include <gtest/gtest.h>

using namespace EngineHost;
using Tessera::Component::DontDestroyOnLoad;

namespace {

class Payload : public Component { };

TEST(DontDestroyOnLoadTest, MarkedObjectsSurviveTheSwitchToAnotherScene)
{
    Engine engine;
    engine.scenes().Register("gamemain", [](Engine& e) { e.CreateObject("game root"); });
    SceneObject& keptObject = engine.CreateObject("kept");
    keptObject.AddComponent<DontDestroyOnLoad>();
    // The references turn false once their component is destroyed, so they can be tested safely
    // after the switch.
    Ref<Payload> kept(keptObject.AddComponent<Payload>());
    Ref<Payload> dropped(engine.CreateObject("dropped").AddComponent<Payload>());
    EXPECT_TRUE(keptObject.keepOnSceneSwitch()) << "marked at creation";

    engine.scenes().LoadSceneAsync("gamemain");
    engine.Step(0.016f);
    EXPECT_EQ(engine.scenes().activeSceneName(), "gamemain");
    EXPECT_TRUE(kept);
    EXPECT_FALSE(dropped);
    EXPECT_NE(engine.FindObject("game root"), nullptr);

    engine.scenes().LoadSceneAsync("gamemain");
    engine.Step(0.016f);
    EXPECT_TRUE(kept) << "and every later switch";
}

} // namespace
