/*
 * Checks the tree of scene objects: the order of children, moves between parents, and how an
 * inactive, destroyed or kept object affects what lies below it. Stepper components write their
 * steps, prefixed with the object's name, to a shared list, and Names turns lists of objects into
 * strings, so the tests compare exact order. Destruction and scene switches take effect during
 * Engine::Step, so the tests step the engine before looking at the result.
 */
#include "engine/Engine.h"
#include "engine/ui/Button.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using namespace EngineHost;

namespace {

// Shared between the components and the tests; the fixture clears it before each test.
std::vector<std::string> g_events;

// The object's name in front of each event tells several Steppers in one tree apart.
class Stepper : public Component {
protected:
    void Start() override { g_events.push_back(sceneObject().name() + ".Start"); }
    void Update() override { g_events.push_back(sceneObject().name() + ".Update"); }
    void OnDestroy() override { g_events.push_back(sceneObject().name() + ".OnDestroy"); }
};

class SceneObjectTest : public ::testing::Test {
protected:
    void SetUp() override { g_events.clear(); }
    Engine engine;
};

// Keeps the order of the input. The pointers are followed without a check, so none may be null.
std::vector<std::string> Names(const std::vector<SceneObject*>& objects)
{
    std::vector<std::string> names;
    for (const SceneObject* object : objects)
        names.push_back(object->name());
    return names;
}

TEST_F(SceneObjectTest, ChildrenKeepTheirOrderAndMoveBetweenParents)
{
    SceneObject& canvas = engine.CreateObject("canvas");
    SceneObject& panel = engine.CreateObject("panel", &canvas);
    SceneObject& background = engine.CreateObject("background", &canvas);
    SceneObject& label = engine.CreateObject("label");
    label.SetParent(&panel);
    EXPECT_EQ(Names(canvas.children()), (std::vector<std::string>{"panel", "background"}));
    EXPECT_EQ(label.parent(), &panel);

    panel.SetParent(&canvas); // already there: stays where it is
    EXPECT_EQ(Names(canvas.children()), (std::vector<std::string>{"panel", "background"}));
    // A child that changes parent goes to the end of the new parent's list, here behind "panel"
    // and "background".
    label.SetParent(&canvas);
    EXPECT_EQ(Names(canvas.children()), (std::vector<std::string>{"panel", "background", "label"}));
    EXPECT_TRUE(panel.children().empty());
    // A null parent turns the object into a root, listed after "canvas".
    background.SetParent(nullptr);
    EXPECT_EQ(background.parent(), nullptr);
    EXPECT_EQ(Names(engine.RootObjects()), (std::vector<std::string>{"canvas", "background"}));
}

TEST_F(SceneObjectTest, AParentThatWouldMakeACycleOrIsGoneIsRefused)
{
    SceneObject& root = engine.CreateObject("root");
    SceneObject& child = engine.CreateObject("child", &root);
    SceneObject& grandchild = engine.CreateObject("grandchild", &child);
    // The grandchild sits below root, so this move would close a loop. The next line tries the
    // shortest loop, an object as its own parent.
    EXPECT_THROW(root.SetParent(&grandchild), std::invalid_argument);
    EXPECT_THROW(root.SetParent(&root), std::invalid_argument);
    // Kept in memory by someone after its destruction.
    const auto gone = std::static_pointer_cast<SceneObject>(engine.CreateObject("gone").shared_from_this());
    // The shared pointer keeps the memory valid after the step below, so the refusal rests on the
    // object's destroyed state and not on a dangling pointer.
    gone->Destroy();
    engine.Step(0.016);
    EXPECT_THROW(child.SetParent(gone.get()), std::invalid_argument);
    EXPECT_EQ(child.parent(), &root) << "a refused move changes nothing";
    EXPECT_EQ(root.parent(), nullptr);
}

TEST_F(SceneObjectTest, AnInactiveAncestorStopsStepsAndClicksBelowIt)
{
    SceneObject& panel = engine.CreateObject("panel");
    SceneObject& row = engine.CreateObject("row", &panel);
    SceneObject& button = engine.CreateObject("button", &row);
    button.AddComponent<Stepper>();
    int clicks = 0;
    Button& press = button.AddComponent<Button>();
    press.AddClickHandler([&] { ++clicks; });

    // The top of a three-level branch is switched off. The button's own flag stays true;
    // activeInHierarchy also takes the ancestors into account.
    panel.SetActive(false);
    EXPECT_TRUE(button.activeSelf());
    EXPECT_FALSE(button.activeInHierarchy());
    engine.Step(0.016);
    press.Click();
    EXPECT_TRUE(g_events.empty());
    EXPECT_EQ(clicks, 0);

    panel.SetActive(true);
    // Now the inactive object is the direct parent while the top is active again, so checking
    // either the root or the parent alone would not pass both halves.
    row.SetActive(false);
    engine.Step(0.016);
    press.Click();
    EXPECT_TRUE(g_events.empty());
    EXPECT_EQ(clicks, 0);

    row.SetActive(true);
    EXPECT_TRUE(button.activeInHierarchy());
    engine.Step(0.016);
    press.Click();
    // Start was put off through the two inactive frames, not lost, and comes before Update in the
    // first active one. The two earlier clicks were dropped, not saved up, so the count is 1.
    EXPECT_EQ(g_events, (std::vector<std::string>{"button.Start", "button.Update"}));
    EXPECT_EQ(clicks, 1);
}

TEST_F(SceneObjectTest, DestroyingAnObjectDestroysItsChildren)
{
    SceneObject& keep = engine.CreateObject("keep");
    SceneObject& parent = engine.CreateObject("parent", &keep);
    SceneObject& child = engine.CreateObject("child", &parent);
    // Steppers are added from the bottom of the branch upwards, while the steps are expected from
    // the top down, so the order of adding cannot explain the result.
    engine.CreateObject("grandchild", &child).AddComponent<Stepper>();
    child.AddComponent<Stepper>();
    parent.AddComponent<Stepper>();
    engine.Step(0.016);
    // Drops the start and update events of the first frame, leaving the list to the frame in which
    // the branch is destroyed.
    g_events.clear();

    parent.Destroy();
    engine.Step(0.016);
    EXPECT_EQ(g_events,
        (std::vector<std::string>{"parent.Update", "child.Update", "grandchild.Update", "parent.OnDestroy",
            "child.OnDestroy", "grandchild.OnDestroy"}))
        << "the frame runs, then the whole branch goes, from the top";
    EXPECT_EQ(Names(engine.Objects()), (std::vector<std::string>{"keep"}));
    EXPECT_TRUE(keep.children().empty());
}

TEST_F(SceneObjectTest, OnlyAKeptRootSurvivesASceneSwitchWithItsChildren)
{
    // The factory is empty, so whatever exists after the switch was there before it.
    engine.scenes().Register("next", [](Engine&) {});
    SceneObject& kept = engine.CreateObject("kept");
    kept.MarkDontDestroyOnLoad();
    engine.CreateObject("kept child", &kept);
    SceneObject& dropped = engine.CreateObject("dropped");
    // The mark has no effect on an object below an unmarked root: it goes with its parent. In the
    // same way the unmarked "kept child" stays with its marked root.
    engine.CreateObject("marked under dropped", &dropped).MarkDontDestroyOnLoad();
    engine.scenes().LoadSceneAsync("next");
    engine.Step(0.016);
    EXPECT_EQ(Names(engine.Objects()), (std::vector<std::string>{"kept", "kept child"}));
}

} // namespace
