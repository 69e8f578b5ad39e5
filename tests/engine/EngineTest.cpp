/*
 * Checks the engine's frame loop: the order of component steps, engine time, waiting and waking
 * between frames, containment of exceptions, and shutdown. Most tests drive frames by hand with
 * Step, while those of Run and RunFrame take the time from a clock. Components and handlers append
 * to one global event list, which is compared as a whole to prove order as well as presence.
 * Handlers registered with Application are static, so each test removes its own by the returned
 * id.
 */
#include "engine/Engine.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace EngineHost;

namespace {

// Shared by the recorders and the handlers of all tests here. The fixture clears it in SetUp;
// tests without the fixture that compare it clear it themselves.
std::vector<std::string> g_events;

class Recorder : public Component {
public:
    explicit Recorder(std::string name)
        : m_name(std::move(name))
    {
    }
    // The engine time read in each Update, one entry per frame; its size also serves as the count
    // of updates.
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

// Awake runs inside AddComponent, Start comes right before the first Update, and Start does not
// repeat: two steps give one Start and two Updates.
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
        // This object never gets a frame, yet shutdown must still give it OnDestroy. Clearing the
        // list afterwards drops its Awake, so only the events of the shutdown are left.
        engine.CreateObject("b").AddComponent<Recorder>("b");
        g_events.clear();
    }
    EXPECT_EQ(g_events, (std::vector<std::string>{"b.OnDestroy"})) << "shutdown destroys what is left";
}

// Awake has already run when the object is switched off, so the inactive frame adds no event at
// all; Start waits for the first active frame.
TEST_F(EngineTest, InactiveObjectsGetNoStepsAndReferencesSeeDestruction)
{
    Engine engine;
    SceneObject& object = engine.CreateObject("a");
    Recorder& recorder = object.AddComponent<Recorder>("a");
    // Does not keep the component usable: it tests true while the component lives and false once
    // it is destroyed.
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
    // 0.25 and 0.25 + 0.5 = 0.75 are exact in binary, so the floats can be compared for equality.
    EXPECT_EQ(first.seenTimes, (std::vector<float>{0.25f, 0.75f}));
    EXPECT_EQ(second.seenTimes, first.seenTimes);
    EXPECT_FLOAT_EQ(engine.deltaTime(), 0.5f);
    EXPECT_EQ(engine.frameCount(), 2u);
}

TEST_F(EngineTest, QuitNotifiesOnce)
{
    int notified = 0;
    // Registered outside the engine's scope, so a second notification from the engine's destructor
    // would be counted too.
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

// The angle is reported within one turn: three times -2 gives -6, which reads as 354, and adding 6
// must come back to 0, not to 360.
TEST(RectTransformTest, RotatesAboutItsOwnAxes)
{
    RectTransform rect;
    for (int step = 0; step < 3; ++step)
        rect.Rotate({0, 0, -2});
    EXPECT_NEAR(rect.localEulerAngles().z, 354.0f, 1e-3);
    rect.Rotate({0, 0, 6});
    EXPECT_NEAR(rect.localEulerAngles().z, 0.0f, 1e-3);
}

TEST(EngineTimeTest, AnHourAtSixtyFramesASecondDoesNotDrift)
{
    Engine engine;
    // 216000 frames. A float near 3600 has steps of about 0.00024, so adding 1/60 in single
    // precision would round every time and miss the tolerance of a millisecond.
    for (int frame = 0; frame < 60 * 60 * 60; ++frame)
        engine.Step(1.0 / 60.0);
    EXPECT_NEAR(engine.time(), 3600.0, 1e-3);
}

TEST(EngineTimeTest, FramesOnAClockFollowItsTimeForAnHour)
{
    auto clock = std::make_unique<ManualClock>();
    // Taken before the move: the engine then owns the clock, but the object stays where it is, so
    // the reference remains valid while the engine lives.
    ManualClock& clockRef = *clock;
    Engine engine(std::move(clock));
    for (int frame = 0; frame < 60 * 60 * 60; ++frame) {
        clockRef.Advance(1.0 / 60.0);
        // Unlike Step, RunFrame takes no duration; it works out the frame's length from how far
        // the clock has moved.
        engine.RunFrame();
    }
    EXPECT_NEAR(engine.time(), clockRef.Now(), 1e-3);
    EXPECT_NEAR(engine.deltaTime(), 1.0 / 60.0, 1e-6);
}

// An engine made without a clock of its own cannot be run in a loop. The refusal comes before
// anything else: no frame has run and the end condition has not been asked.
TEST(EngineRunTest, RefusesAManualClock)
{
    Engine engine;
    int asked = 0;
    EXPECT_THROW(engine.Run([&] { return ++asked > 0; }), std::logic_error);
    EXPECT_EQ(engine.frameCount(), 0u);
    EXPECT_EQ(asked, 0);
}

TEST(EngineRunTest, RunsUntilTheEndConditionHoldsAfterAFrameOrQuit)
{
    Engine engine(std::make_unique<RealClock>());
    // The condition is asked after each frame, so the loop ends with exactly three. The second
    // argument is a frame rate: 10 gives waits of 0.1 seconds in a test below, so 1000 keeps this
    // one short.
    engine.Run([&] { return engine.frameCount() == 3; }, 1000);
    EXPECT_EQ(engine.frameCount(), 3u);
    EXPECT_FALSE(engine.quitRequested());

    // The frame count already includes the current frame when this callback runs. The next Run
    // continues from 3, and as its condition never holds, only this quit in frame 5 can end it.
    const int callback = engine.AddFrameStartCallback([&] {
        if (engine.frameCount() == 5)
            Application::Quit();
    });
    engine.Run([] { return false; }, 1000);
    EXPECT_EQ(engine.frameCount(), 5u);
    EXPECT_TRUE(engine.isShutDown());
    engine.RemoveFrameStartCallback(callback);
}

// A clock that moves only between frames, by what the loop waits: every wait is recorded and
// passes at once, unless a wake cuts it short.
class BetweenFramesClock final : public Clock {
public:
    double Now() override { return m_now; }
    void WaitForNextFrame(double seconds, FrameWake& wake) override
    {
        waits.push_back(seconds);
        // Taking the wake also clears it, so it shortens one wait only; time then stands still, as
        // if the wait had ended at once.
        if (!wake.TakeWake())
            m_now += seconds;
    }
    std::vector<double> waits;

private:
    double m_now = 0;
};

TEST(EngineRunTest, AWakeDuringAFrameStartsTheNextOneAtOnceAndTheLoopThenKeepsItsPace)
{
    auto clock = std::make_unique<BetweenFramesClock>();
    BetweenFramesClock& clockRef = *clock;
    Engine engine(std::move(clock));
    std::vector<double> frameTimes;
    const int callback = engine.AddFrameStartCallback([&] {
        frameTimes.push_back(engine.preciseTime());
        if (engine.frameCount() == 2) // a worker's result that a task waits for
            std::thread([wake = engine.frameWake()] { wake->Wake(); }).join();
    });
    engine.Run([&] { return engine.frameCount() == 4; }, 10);
    EXPECT_EQ(clockRef.waits, (std::vector<double>{0.1, 0.1})) << "no wait after the frame that was woken";
    EXPECT_EQ(frameTimes, (std::vector<double>{0.0, 0.1, 0.1, 0.2}));
    EXPECT_FALSE(engine.frameWake()->pending());
    engine.RemoveFrameStartCallback(callback);
}

TEST(FrameWakeTest, AWakeFromAnotherThreadEndsTheWaitAndIsTakenOnce)
{
    FrameWake wake;
    EXPECT_FALSE(wake.WaitUntil(std::chrono::steady_clock::now())) << "nothing woke it";
    std::thread waker([&] { wake.Wake(); });
    // The minute is only an upper bound. The result is the same whether the wake comes before the
    // wait begins or during it, because a wake stays pending until it is taken.
    EXPECT_TRUE(wake.WaitUntil(std::chrono::steady_clock::now() + std::chrono::minutes(1)));
    waker.join();
    // The successful wait has taken the wake, just as TakeWake does below.
    EXPECT_FALSE(wake.pending());
    wake.Wake();
    EXPECT_TRUE(wake.TakeWake());
    EXPECT_FALSE(wake.TakeWake());
}

TEST_F(EngineTest, EndOfFrameCallbacksRunLastAndCanBeRemoved)
{
    Engine engine;
    SceneObject& doomed = engine.CreateObject("doomed");
    doomed.AddComponent<Recorder>("doomed");
    std::vector<std::size_t> objectsSeen;
    const int first = engine.AddEndOfFrameCallback([&] {
        g_events.push_back("end of frame");
        objectsSeen.push_back(engine.Objects().size());
    });
    // Requested before the first frame, yet the object still gets its Start and Update in that
    // frame. It is gone only when the end-of-frame callback counts the objects.
    doomed.Destroy();
    engine.Step(0.016);
    EXPECT_EQ(g_events,
        (std::vector<std::string>{
            "doomed.Awake", "doomed.Start", "doomed.Update", "doomed.OnDestroy", "end of frame"}));
    EXPECT_EQ(objectsSeen, (std::vector<std::size_t>{0})) << "a renderer draws what survives the frame";
    engine.RemoveEndOfFrameCallback(first);
    engine.Step(0.016);
    // Still the one entry from the first frame: the removed callback was not called again.
    EXPECT_EQ(objectsSeen.size(), 1u);
}

// Fails in the step it is told to.
class Thrower : public Component {
public:
    explicit Thrower(std::string step)
        : m_step(std::move(step))
    {
    }

protected:
    void Awake() override { FailIn("Awake"); }
    void Start() override { FailIn("Start"); }
    void Update() override { FailIn("Update"); }
    void OnDestroy() override { FailIn("OnDestroy"); }

private:
    void FailIn(const std::string& step) const
    {
        if (step == m_step)
            throw std::runtime_error("boom in " + step);
    }
    std::string m_step;
};

// Does nothing itself; it owns the failing tasks, and its type name must appear in the origin that
// is logged.
class Host : public Component { };

// Each row plants one failure in a fresh engine, then adds healthy work of every kind behind it
// and runs two frames. The healthy work must get both frames, and the first logged exception must
// name the error's type, its text and the place it came from.
TEST(ContainedErrorsTest, AnExceptionIsLoggedWithItsOriginAndTheFrameGoesOn)
{
    struct Case {
        std::string what;
        std::function<void(Engine&)> plant;
        std::string text;
        std::string origin;
    };
    const auto failIn = [](std::string step) {
        // The step is captured by value because the returned function is called long after failIn
        // has returned.
        return [step](Engine& engine) {
            SceneObject& bad = engine.CreateObject("bad");
            bad.AddComponent<Thrower>(step);
            // The destruction step runs only if the object is destroyed, so this row alone asks
            // for it.
            if (step == "OnDestroy")
                bad.Destroy();
        };
    };
    const Case cases[] = {
        {"creation step", failIn("Awake"), "std::runtime_error: boom in Awake",
            "Awake of (anonymous namespace)::Thrower on \"bad\""},
        {"start step", failIn("Start"), "std::runtime_error: boom in Start",
            "Start of (anonymous namespace)::Thrower on \"bad\""},
        {"per-frame step", failIn("Update"), "std::runtime_error: boom in Update",
            "Update of (anonymous namespace)::Thrower on \"bad\""},
        {"destruction step", failIn("OnDestroy"), "std::runtime_error: boom in OnDestroy",
            "OnDestroy of (anonymous namespace)::Thrower on \"bad\""},
        {"frame-start callback",
            [](Engine& engine) { engine.AddFrameStartCallback([] { throw std::out_of_range("no such entry"); }); },
            "std::out_of_range: no such entry", "frame-start callback"},
        {"end-of-frame callback",
            [](Engine& engine) { engine.AddEndOfFrameCallback([] { throw std::length_error("too long"); }); },
            "std::length_error: too long", "end-of-frame callback"},
        {"stepped task",
            [](Engine& engine) {
                Host& host = engine.CreateObject("tasks").AddComponent<Host>();
                host.StartTask([]() -> Task {
                    // Suspending first moves the throw out of StartTask and into a frame, where
                    // the engine resumes the task.
                    co_await NextFrame();
                    throw std::runtime_error("task failed");
                });
            },
            "std::runtime_error: task failed", "task of (anonymous namespace)::Host on \"tasks\""},
        {"wait condition of a task",
            [](Engine& engine) {
                Host& host = engine.CreateObject("tasks").AddComponent<Host>();
                // Here the condition throws, not the task's own body, and the origin says so:
                // "wait of a task of" in place of "task of".
                host.StartTask(
                    []() -> Task { co_await WaitUntil([]() -> bool { throw std::runtime_error("cannot tell"); }); });
            },
            "std::runtime_error: cannot tell", "wait of a task of (anonymous namespace)::Host on \"tasks\""},
        {"something not derived from std::exception",
            [](Engine& engine) { engine.AddFrameStartCallback([] { throw 42; }); }, "unknown exception",
            "frame-start callback"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_events.clear();
        // Made before the engine, so it is destroyed after it and also covers what the engine logs
        // while shutting down.
        TestSupport::LogCapture capture;
        Engine engine;
        c.plant(engine);
        // Everything below is planted after the failure and must still run each frame.
        Recorder& later = engine.CreateObject("later").AddComponent<Recorder>("later");
        int ticks = 0;
        // Suspends before it counts, so two frames give exactly two ticks.
        later.StartTask([&]() -> Task {
            for (;;) {
                co_await NextFrame();
                ++ticks;
            }
        });
        int frameStarts = 0;
        int frameEnds = 0;
        engine.AddFrameStartCallback([&] { ++frameStarts; });
        engine.AddEndOfFrameCallback([&] { ++frameEnds; });

        engine.Step(0.016);
        engine.Step(0.016);

        EXPECT_EQ(later.seenTimes.size(), 2u);
        EXPECT_EQ(ticks, 2);
        EXPECT_EQ(frameStarts, 2);
        EXPECT_EQ(frameEnds, 2);
        const auto lines = capture.Messages(LogLevel::Exception);
        ASSERT_FALSE(lines.empty());
        // Only the first line is compared, since a failing Update or frame callback throws again
        // in the second frame and logs another.
        EXPECT_NE(lines.front().find(c.text), std::string::npos) << lines.front();
        EXPECT_NE(lines.front().find("(in " + c.origin), std::string::npos) << lines.front();
        EXPECT_EQ(engine.tasks().Count(), 1u) << "a failing task ends; the healthy one goes on";
    }
}

// The exception does not leave AddComponent: the caller still gets its reference, the object keeps
// the component, and one exception is logged.
TEST(ContainedErrorsTest, AThrowingCreationStepLeavesTheComponentAttachedAndStepping)
{
    g_events.clear();
    TestSupport::LogCapture capture;
    Engine engine;
    SceneObject& object = engine.CreateObject("bad");
    Thrower& thrower = object.AddComponent<Thrower>("Awake");
    EXPECT_EQ(object.GetComponent<Thrower>(), &thrower);
    EXPECT_EQ(capture.Messages(LogLevel::Exception).size(), 1u);
    object.AddComponent<Recorder>("next");
    EXPECT_EQ(g_events, (std::vector<std::string>{"next.Awake"})) << "the next component's creation step still runs";
}

// The scene goes first, then the quit handlers are told, then the workers are stopped in the
// reverse order of their registration. The quit handler looks for the line logged in OnDestroy,
// which proves that log lines from the teardown have arrived by then.
TEST(ShutdownTest, DestructionStepsThenQuitNotificationThenWorkerStopsNewestFirst)
{
    class Farewell : public Component {
    protected:
        void OnDestroy() override
        {
            g_events.push_back("OnDestroy");
            Log::Info("scene torn down");
        }
    };
    g_events.clear();
    TestSupport::LogCapture capture;
    const int quitting = Application::AddQuittingHandler([&] {
        g_events.push_back(
            capture.Contains(LogLevel::Info, "scene torn down") ? "quit: line already logged" : "quit: line missing");
    });
    const int older = Application::AddWorkerStopHandler([] { g_events.push_back("stop older worker"); });
    const int newer = Application::AddWorkerStopHandler([] { g_events.push_back("stop newer worker"); });
    {
        Engine engine;
        engine.CreateObject("scene").AddComponent<Farewell>();
        engine.Shutdown();
        EXPECT_TRUE(engine.isShutDown());
        EXPECT_TRUE(engine.quitRequested());
        // Repeats the shutdown, and the end of the scope does so once more through the destructor;
        // neither may add an event.
        engine.Shutdown();
    }
    Application::RemoveQuittingHandler(quitting);
    Application::RemoveWorkerStopHandler(older);
    Application::RemoveWorkerStopHandler(newer);
    EXPECT_EQ(g_events,
        (std::vector<std::string>{"OnDestroy", "quit: line already logged", "stop newer worker", "stop older worker"}))
        << "once, in this order, also with ~Engine after an explicit shutdown";
}

// The quit comes from the very start of the frame, yet the object still gets Start and Update in
// it. Destruction and the quit notification follow when the frame ends, and the destructor
// afterwards adds nothing.
TEST(ShutdownTest, QuitInsideAFrameShutsDownWhenTheFrameEnds)
{
    g_events.clear();
    const int quitting = Application::AddQuittingHandler([] { g_events.push_back("quit notification"); });
    {
        Engine engine;
        engine.AddFrameStartCallback([] { Application::Quit(); });
        engine.CreateObject("a").AddComponent<Recorder>("a");
        engine.Step(0.016);
        EXPECT_TRUE(engine.isShutDown());
    }
    Application::RemoveQuittingHandler(quitting);
    EXPECT_EQ(
        g_events, (std::vector<std::string>{"a.Awake", "a.Start", "a.Update", "a.OnDestroy", "quit notification"}));
}

} // namespace
