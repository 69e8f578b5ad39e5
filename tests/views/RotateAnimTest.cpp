/*
 * Drives RotateAnim with hand-picked frame lengths and compares the z angle after each frame. Time
 * adds up until it is greater than DelayTime; then the object turns by FrameAngle and the count
 * starts again from zero.
 */
#include "views/RotateAnim.h"

#include "engine/Engine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace EngineHost;
using Tessera::Component::RotateAnim;

namespace {

// The z angle folded into [0, 360), rounded to whole degrees (the steps are whole degrees).
int ZDegrees(const SceneObject& object)
{
    // Rounding can reach 360, as with 359.8, and the remainder brings that back to 0.
    return static_cast<int>(std::lround(object.rect().localEulerAngles().z)) % 360;
}

TEST(RotateAnimTest, TurnsOneStepEachTimeTheDelayIsExceeded)
{
    struct Case {
        std::string name;
        float delayTime;
        std::vector<float> frames;
        std::vector<int> expectedAngles; // after each frame, for steps of 10 degrees
    };
    // With a delay of 0.1, frames of 0.06 add up to 0.06 (no turn) and 0.12 (turn, back to zero).
    // The frames of 0.125 are exact in binary, so two of them make precisely 0.25, which is not
    // greater than the delay; the third turns. A zero-length frame with no delay does not turn
    // either, as 0 is not greater than 0.
    const Case kCases[] = {
        {"no delay turns on every frame with a duration", 0.0f, {0.016f, 0.0f, 0.016f, 0.5f}, {10, 10, 20, 30}},
        {"every second frame of 0.06 s for a delay of 0.1 s", 0.1f, {0.06f, 0.06f, 0.06f, 0.06f, 0.06f},
            {0, 10, 10, 20, 20}},
        {"reaching the delay exactly is not enough", 0.25f, {0.125f, 0.125f, 0.125f}, {0, 0, 10}},
        {"a long frame turns once and drops the excess", 0.1f, {1.0f, 0.06f, 0.06f}, {10, 10, 20}},
    };
    for (const auto& c : kCases) {
        Engine engine;
        SceneObject& spinner = engine.CreateObject("spinner");
        RotateAnim& anim = spinner.AddComponent<RotateAnim>();
        anim.DelayTime = c.delayTime;
        anim.FrameAngle = 10;
        std::vector<int> angles;
        for (float frame : c.frames) {
            engine.Step(frame);
            angles.push_back(ZDegrees(spinner));
        }
        EXPECT_EQ(angles, c.expectedAngles) << c.name;
    }
}

TEST(RotateAnimTest, NegativeStepsTurnTheOtherWay)
{
    Engine engine;
    SceneObject& spinner = engine.CreateObject("spinner");
    RotateAnim& anim = spinner.AddComponent<RotateAnim>();
    anim.DelayTime = 0;
    anim.FrameAngle = -2;
    engine.Step(0.016f);
    EXPECT_EQ(ZDegrees(spinner), 358);
    EXPECT_NEAR(spinner.rect().localEulerAngles().x, 0.0f, 1e-3f);
    EXPECT_NEAR(spinner.rect().localEulerAngles().y, 0.0f, 1e-3f);
}

TEST(RotateAnimTest, AccumulatedTimeSurvivesHidingAndShowing)
{
    Engine engine;
    SceneObject& spinner = engine.CreateObject("spinner");
    RotateAnim& anim = spinner.AddComponent<RotateAnim>();
    anim.DelayTime = 0.1f;
    anim.FrameAngle = 10;
    engine.Step(0.06f);
    spinner.SetActive(false);
    engine.Step(0.06f);
    engine.Step(0.06f);
    EXPECT_EQ(ZDegrees(spinner), 0) << "a hidden spinner does not turn";
    EXPECT_FLOAT_EQ(anim.m_Time, 0.06f) << "nor does it count time";
    spinner.SetActive(true);
    // 0.06 from before hiding plus 0.06 now is 0.12, past the delay of 0.1; without the kept time
    // this frame would not turn.
    engine.Step(0.06f);
    EXPECT_EQ(ZDegrees(spinner), 10) << "the time before hiding still counts";
}

} // namespace
