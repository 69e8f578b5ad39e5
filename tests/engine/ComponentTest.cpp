/*
 * Checks what components, their objects and their tasks may still do around and after destruction.
 * The lifetime tests hold a shared pointer to a component or object, destroy its object or the
 * whole engine, and then call it: queries answer with nothing, and access that needs the object or
 * engine throws. The task tests show two ways to pass a coroutine lambda so that its data is still
 * there when a later frame resumes it.
 */
#include "engine/Engine.h"
#include "engine/ui/Button.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace EngineHost;

namespace {

class Host : public Component {
public:
    std::vector<std::string> events;
};

// Sits next to Host on the same object, so that a lookup which still reached the object would have
// something to find.
class Other : public Component { };

// A component that somebody keeps (a callback, a cache) after its object is gone, and the
// handle of a task it ran. Every call must answer from the component alone: under
// AddressSanitizer, reaching the freed object is a heap-use-after-free.
struct KeptComponent {
    std::shared_ptr<Host> kept;
    TaskHandle handle;
};

// Builds the kept state: a component held by a shared pointer whose object has been destroyed, and
// the handle of its endless task. Since the task loops forever, only the destruction can have
// ended it.
KeptComponent KeepAfterDestruction(Engine& engine)
{
    Host& host = engine.CreateObject("host").AddComponent<Host>();
    host.sceneObject().AddComponent<Other>();
    // The cast restores the Host type and shares ownership with the original pointer, so the
    // component outlives its object.
    KeptComponent result{std::static_pointer_cast<Host>(host.shared_from_this()), {}};
    result.handle = host.StartTask([]() -> Task {
        for (;;)
            co_await NextFrame();
    });
    host.sceneObject().Destroy();
    engine.Step(0.016); // destroyed and freed at the end of this frame
    return result;
}

TEST(ComponentLifetimeTest, AKeptComponentOfAFreedObjectReachesNothing)
{
    // The second pass also destroys the engine, so the component can lean on neither its object
    // nor the engine.
    for (const bool engineEnded : {false, true}) {
        SCOPED_TRACE(engineEnded ? "engine ended too" : "engine still running");
        auto engine = std::make_unique<Engine>();
        KeptComponent k = KeepAfterDestruction(*engine);
        if (engineEnded)
            engine.reset();
        bool ran = false;
        EXPECT_FALSE(k.kept->IsTaskRunning(k.handle));
        k.kept->StopTask(k.handle);
        k.kept->StopAllTasks();
        // Two things are checked: the returned handle is empty, and the body did not run even up
        // to its first suspension.
        EXPECT_FALSE(k.kept->StartTask([&]() -> Task {
            ran = true;
            co_return;
        }));
        EXPECT_FALSE(ran);
        EXPECT_EQ(k.kept->GetComponent<Other>(), nullptr);
        EXPECT_EQ(k.kept->sceneObjectIfPresent(), nullptr);
        EXPECT_THROW(k.kept->sceneObject(), ObjectGoneError);
        EXPECT_TRUE(k.kept->IsDestroyed());
    }
}

// The shared pointer keeps the object past the end of the engine's scope; the object must then
// know that its engine is gone.
TEST(ComponentLifetimeTest, AKeptObjectOfAnEndedEngineRefusesItsEngine)
{
    std::shared_ptr<SceneObject> object;
    {
        Engine engine;
        Host& host = engine.CreateObject("host").AddComponent<Host>();
        object = std::static_pointer_cast<SceneObject>(host.sceneObject().shared_from_this());
    }
    EXPECT_TRUE(object->IsDestroyed());
    EXPECT_FALSE(object->hasEngine());
    EXPECT_THROW(object->engine(), ObjectGoneError);
}

TEST(ComponentLifetimeTest, DuringItsDestructionStepAComponentSeesItsObjectButStartsNothing)
{
    class Leaving : public Component {
    public:
        std::string seenName;
        // Starts as true so that the check for false also fails if OnDestroy never runs.
        bool started = true;
        std::shared_ptr<EngineObject> addedLate;

    protected:
        void OnDestroy() override
        {
            seenName = sceneObject().name();
            // Adding a component is still allowed in this step. The shared pointer keeps it so
            // that its fate can be checked after the frame.
            addedLate = sceneObject().AddComponent<Other>().shared_from_this();
            started = static_cast<bool>(StartTask([]() -> Task { co_await NextFrame(); }));
        }
    };
    Engine engine;
    Leaving& leaving = engine.CreateObject("leaving").AddComponent<Leaving>();
    const auto kept = std::static_pointer_cast<Leaving>(leaving.shared_from_this());
    kept->sceneObject().Destroy();
    engine.Step(0.016);
    EXPECT_EQ(kept->seenName, "leaving");
    EXPECT_FALSE(kept->started);
    EXPECT_EQ(engine.tasks().Count(), 0u);
    ASSERT_NE(kept->addedLate, nullptr);
    EXPECT_TRUE(kept->addedLate->IsDestroyed()) << "a component added while its object goes goes with it";
}

TEST(ComponentLifetimeTest, AClickOnAKeptButtonOfAFreedObjectDoesNothing)
{
    Engine engine;
    Button& button = engine.CreateObject("button").AddComponent<Button>();
    int clicks = 0;
    button.AddClickHandler([&] { ++clicks; });
    const auto kept = std::static_pointer_cast<Button>(button.shared_from_this());
    kept->sceneObject().Destroy();
    engine.Step(0.016);
    kept->Click();
    EXPECT_EQ(clicks, 0);
}

TEST(ComponentTaskTest, ALambdaPassedItselfKeepsItsCapturesForTheWholeTask)
{
    // The lambda object is a temporary here; StartTask keeps it until the task ends, so the
    // captured string is still there frames later (AddressSanitizer checks the read).
    Engine engine;
    Host& host = engine.CreateObject("host").AddComponent<Host>();
    const std::string tag = "a long enough text to live on the heap, not in a small buffer";
    // A coroutine lambda's frame refers to its captures through the lambda object and does not
    // copy them, so that object must live until the last resume. The host is captured by
    // reference, which holds because the engine outlives the task.
    host.StartTask([&host, tag]() -> Task {
        co_await NextFrame();
        co_await NextFrame();
        host.events.push_back(tag);
    });
    engine.Step(0.016);
    engine.Step(0.016);
    EXPECT_EQ(host.events, (std::vector<std::string>{tag}));
    EXPECT_EQ(engine.tasks().Count(), 0u);
}

TEST(ComponentTaskTest, ACaptureFreeLambdaCalledAtOnceCopiesItsParameters)
{
    // The other safe form: no captures, everything the task needs passed by value.
    Engine engine;
    Host& host = engine.CreateObject("host").AddComponent<Host>();
    std::string tag = "a long enough text to live on the heap, not in a small buffer";
    // Coroutine parameters are moved or copied into the coroutine frame, so the text survives the
    // call, and the lambda object may go at once as it holds nothing. The reference parameter is
    // not protected this way: the host must outlive the task.
    host.StartTask([](Host& self, std::string text) -> Task {
        co_await NextFrame();
        self.events.push_back(text);
    }(host, tag));
    // Overwrites the caller's string before the task resumes; the old text in the result proves
    // that the task had its own copy.
    tag.assign(tag.size(), 'x');
    engine.Step(0.016);
    EXPECT_EQ(host.events, (std::vector<std::string>{"a long enough text to live on the heap, not in a small buffer"}));
}

} // namespace
