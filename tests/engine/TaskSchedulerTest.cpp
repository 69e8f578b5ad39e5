/*
 * Checks the life of coroutine tasks that a component starts and the engine resumes. StartTask
 * runs a task up to its first wait before returning; after that, Engine::Step resumes it once its
 * wait is over. Tasks write to the fixture's event list or to local flags, and tasks().Count()
 * shows how many the scheduler still holds. The later tests stop tasks from awkward places: from
 * inside the task, from its wait condition, and by destroying the component.
 */
#include "engine/Engine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace EngineHost;

namespace {

class Host : public Component { };

struct TaskFixture : ::testing::Test {
    Engine engine;
    // Initialised from `engine`, so it must stay declared after it.
    Host& host = engine.CreateObject("host").AddComponent<Host>();
    std::vector<std::string> events;
};

TEST_F(TaskFixture, RunsAtOnceUpToTheFirstWaitThenOncePerFrame)
{
    // The lambda needs a name that outlives the task: a coroutine made from a capturing lambda
    // reaches its captures through the lambda object, which must still exist at each resume.
    auto task = [&]() -> Task {
        events.push_back("start");
        co_await NextFrame();
        events.push_back("frame");
        co_await NextFrame();
        events.push_back("end");
    };
    const TaskHandle handle = host.StartTask(task());
    // Checked before any step, which shows that the first part ran inside StartTask.
    EXPECT_EQ(events, (std::vector<std::string>{"start"}));
    EXPECT_TRUE(host.IsTaskRunning(handle));
    engine.Step(0.016f);
    EXPECT_EQ(events.back(), "frame");
    engine.Step(0.016f);
    EXPECT_EQ(events.back(), "end");
    EXPECT_FALSE(host.IsTaskRunning(handle));
    EXPECT_EQ(engine.tasks().Count(), 0u);
}

TEST_F(TaskFixture, WaitForSecondsResumesInTheFirstFrameAtOrAfterTheTime)
{
    // Means "not resumed yet"; the clock does not go below zero here.
    float resumedAt = -1;
    auto task = [&]() -> Task {
        co_await WaitForSeconds(0.5f);
        resumedAt = Time::time();
    };
    host.StartTask(task());
    engine.Step(0.25f);
    EXPECT_EQ(resumedAt, -1);
    engine.Step(0.2f);
    EXPECT_EQ(resumedAt, -1) << "0.45 s is before the time";
    // The three frames add up to 0.25, 0.45 and 0.5 s, so this is the first one to reach the wait
    // of 0.5 s.
    engine.Step(0.05f);
    EXPECT_FLOAT_EQ(resumedAt, 0.5f) << "resumes in the frame that reaches the time exactly";
}

TEST_F(TaskFixture, ZeroSecondsStillWaitsOneFrame)
{
    bool resumed = false;
    auto task = [&]() -> Task {
        co_await WaitForSeconds(0);
        resumed = true;
    };
    host.StartTask(task());
    EXPECT_FALSE(resumed);
    engine.Step(0.016f);
    EXPECT_TRUE(resumed);
}

TEST_F(TaskFixture, EndOfFrameResumesAfterTheOtherTasksOfTheFrame)
{
    auto late = [&]() -> Task {
        co_await NextFrame();
        co_await EndOfFrame();
        events.push_back("end of frame");
    };
    auto early = [&]() -> Task {
        co_await NextFrame();
        events.push_back("after update");
    };
    // The late task is started first, so in plain starting order its line would come first. Its
    // second wait moves it behind the other task within the same frame.
    host.StartTask(late());
    host.StartTask(early());
    engine.Step(0.016f);
    EXPECT_EQ(events, (std::vector<std::string>{"after update", "end of frame"}));
}

TEST_F(TaskFixture, ATaskThatStopsAllTasksOfItsComponentAndStartsAFreshOne)
{
    int restarts = 0;
    // A std::function, because the lambda has to name itself to start a fresh copy of its own
    // task.
    std::function<Task()> restarting = [&]() -> Task {
        co_await NextFrame();
        events.push_back("restarting");
        // The first run sees 0, stops the tasks, itself included, starts a new one and returns.
        // The new run sees 1 and goes on to its last line.
        if (restarts++ == 0) {
            host.StopAllTasks();
            host.StartTask(restarting());
            co_return;
        }
        events.push_back("second run done");
    };
    auto other = [&]() -> Task {
        for (;;) {
            co_await NextFrame();
            events.push_back("other");
        }
    };
    host.StartTask(other());
    host.StartTask(restarting());
    engine.Step(0.016f);
    EXPECT_EQ(events, (std::vector<std::string>{"other", "restarting"}));
    EXPECT_EQ(engine.tasks().Count(), 1u) << "only the fresh task is left";
    engine.Step(0.016f);
    // "other" does not appear a second time, because the first run stopped it.
    EXPECT_EQ(events, (std::vector<std::string>{"other", "restarting", "restarting", "second run done"}));
    EXPECT_EQ(engine.tasks().Count(), 0u);
}

TEST_F(TaskFixture, AStoppedTaskThatKeepsRunningIsNotResumedAgain)
{
    auto task = [&]() -> Task {
        // Called during StartTask, before the first wait. The stop does not cut the running code
        // short: the task goes on to its co_await and is simply not resumed from there.
        host.StopAllTasks();
        co_await NextFrame();
        events.push_back("resumed after stop");
    };
    host.StartTask(task());
    engine.Step(0.016f);
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(engine.tasks().Count(), 0u);
}

TEST_F(TaskFixture, DestroyingTheComponentStopsItsTasks)
{
    auto task = [&]() -> Task {
        for (;;) {
            co_await NextFrame();
            events.push_back("tick");
        }
    };
    host.StartTask(task());
    engine.Step(0.016f);
    host.sceneObject().Destroy();
    engine.Step(0.016f);
    // Taken after the frame in which the object is destroyed, so a last tick during that frame
    // does not matter.
    const auto ticks = events.size();
    engine.Step(0.016f);
    EXPECT_EQ(events.size(), ticks);
    EXPECT_EQ(engine.tasks().Count(), 0u);
}

TEST_F(TaskFixture, ADestroyedComponentStartsNoTask)
{
    // Someone still holds the component after its object is gone.
    const auto kept = std::static_pointer_cast<Host>(host.shared_from_this());
    host.sceneObject().Destroy();
    engine.Step(0.016f);
    bool ran = false;
    auto task = [&]() -> Task {
        // Stands before any wait, so it would run inside StartTask if the task were started at
        // all.
        ran = true;
        co_return;
    };
    EXPECT_FALSE(kept->StartTask(task()));
    EXPECT_FALSE(ran);
    EXPECT_EQ(engine.tasks().Count(), 0u);
}

TEST_F(TaskFixture, WaitUntilIsAskedOncePerFrame)
{
    bool flag = false;
    bool resumed = false;
    auto task = [&]() -> Task {
        co_await WaitUntil([&] { return flag; });
        resumed = true;
    };
    host.StartTask(task());
    engine.Step(0.016f);
    EXPECT_FALSE(resumed);
    // Changed between frames; the condition is asked again in the next step and the task goes on
    // there.
    flag = true;
    engine.Step(0.016f);
    EXPECT_TRUE(resumed);
}

TEST_F(TaskFixture, AWaitConditionThatStopsItsOwnTaskEndsItSafely)
{
    // The condition lives in the task's frame, so the stop must wait until it returns.
    bool resumed = false;
    auto task = [&]() -> Task {
        co_await WaitUntil([&] {
            host.StopAllTasks();
            // The condition reports success although it has just stopped the task, so the test
            // shows that the stop wins over the fulfilled wait.
            return true;
        });
        resumed = true;
    };
    host.StartTask(task());
    engine.Step(0.016f);
    EXPECT_FALSE(resumed);
    EXPECT_EQ(engine.tasks().Count(), 0u);
}

} // namespace
