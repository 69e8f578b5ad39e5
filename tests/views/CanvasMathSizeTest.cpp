/*
 * Checks which screen shapes make CanvasMathSize switch its CanvasScaler to matching by height,
 * and that the choice is made once, when the component is added. Each test sets the screen in the
 * device profile first, then adds the scaler, then the component, because the component reads both
 * at creation.
 */
#include "views/CanvasMathSize.h"

#include "engine/Device.h"
#include "engine/Engine.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

using namespace EngineHost;
using Tessera::Component::CanvasMathSize;

namespace {

class CanvasMathSizeTest : public ::testing::Test {
protected:
    // The profile is shared by the whole process, so a screen size left behind would leak into
    // later tests.
    void TearDown() override { Device::Use(m_savedProfile); }

    static void UseScreen(int width, int height)
    {
        DeviceProfile profile = Device::Profile();
        profile.screenWidth = width;
        profile.screenHeight = height;
        Device::Use(profile);
    }

    Engine engine;

private:
    DeviceProfile m_savedProfile = Device::Profile();
};

TEST_F(CanvasMathSizeTest, ScalesByHeightOnlyWhenWiderThanSixteenByNine)
{
    struct Case {
        int width;
        int height;
        float expectedMatch;
    };
    // 1921 x 1080 is the narrowest step past the limit: 1921 / 1080 is about 1.7787, against
    // 1.7778 for 16:9.
    constexpr Case kCases[] = {
        {1920, 1080, 0}, // exactly 16:9 still scales by the width
        {2340, 1080, 1},
        {1921, 1080, 1},
        {1280, 720, 0},
        {1024, 768, 0},
        {1080, 1920, 0}, // portrait
        {1080, 2340, 0},
    };
    for (const auto& c : kCases) {
        UseScreen(c.width, c.height);
        SceneObject& canvas = engine.CreateObject("canvas");
        CanvasScaler& scaler = canvas.AddComponent<CanvasScaler>();
        // 0.5 is neither expected result, so a component that leaves the scaler untouched fails
        // every case.
        scaler.SetMatchWidthOrHeight(0.5f);
        const CanvasMathSize& math = canvas.AddComponent<CanvasMathSize>();
        EXPECT_EQ(scaler.matchWidthOrHeight(), c.expectedMatch) << c.width << " x " << c.height;
        EXPECT_EQ(math.canvasScaler.get(), &scaler) << c.width << " x " << c.height;
    }
}

TEST_F(CanvasMathSizeTest, LaterScreenChangesAreNotFollowed)
{
    UseScreen(2340, 1080);
    SceneObject& canvas = engine.CreateObject("canvas");
    CanvasScaler& scaler = canvas.AddComponent<CanvasScaler>();
    canvas.AddComponent<CanvasMathSize>();
    UseScreen(1080, 2340);
    engine.Step(0.016f);
    engine.Step(0.016f);
    EXPECT_EQ(scaler.matchWidthOrHeight(), 1.0f);
}

TEST_F(CanvasMathSizeTest, WithoutAScalerCreationFailsWithTheEnginesMissingComponentError)
{
    UseScreen(2340, 1080);
    SceneObject& canvas = engine.CreateObject("canvas");
    TestSupport::LogCapture capture;
    // The exception goes to the log instead of the caller, and the component stays on the object
    // with an empty canvasScaler.
    canvas.AddComponent<CanvasMathSize>();
    EXPECT_TRUE(
        capture.Contains(LogLevel::Exception, "EngineHost::MissingComponentError: There is no required component"));
    EXPECT_TRUE(capture.Contains(LogLevel::Exception, "Awake of Tessera::Component::CanvasMathSize on \"canvas\""));
    CanvasMathSize* math = canvas.GetComponent<CanvasMathSize>();
    ASSERT_NE(math, nullptr);
    EXPECT_FALSE(math->canvasScaler);
}

} // namespace
