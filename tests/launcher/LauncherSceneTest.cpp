/*
 * Builds the launcher scene at three screen sizes and checks it before any frame runs. Each pass
 * installs a device, default settings and fresh process state, which are process-wide, and only
 * then creates the engine and the scene. The driver found in that scene is the way in to
 * everything else: its references must be set, the alert and the movie must start hidden, and the
 * rectangles must fit the screen and each other.
 */
#include "launcher/LauncherScene.h"

#include "engine/Device.h"
#include "engine/Layout.h"
#include "launcher/GamePreUpdate.h"
#include "launcher/LaunchSettings.h"
#include "launcher/LauncherProcessState.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <string>

using namespace EngineHost;

namespace {

// True when no edge of inner lies more than half a pixel beyond outer, which absorbs float
// rounding in the layout. With outer starting at x = 0, an inner x of -0.5 passes and -0.6 fails.
// Equal rectangles count as inside.
bool Inside(const ScreenRect& inner, const ScreenRect& outer)
{
    constexpr float kSlack = 0.5f;
    return inner.x >= outer.x - kSlack && inner.y >= outer.y - kSlack &&
        inner.x + inner.width <= outer.x + outer.width + kSlack &&
        inner.y + inner.height <= outer.y + outer.height + kSlack;
}

TEST(LauncherSceneTest, OnePassBuildsEverythingTheDriverNeedsLaidOutForBothOrientations)
{
    struct Case {
        int width, height;
    };
    // A landscape screen, the same one turned to portrait, and a wider 20:9 one.
    for (const Case c : {Case{1280, 720}, Case{720, 1280}, Case{2400, 1080}}) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        // Declared before the engine, so the folder is still there when the engine is destroyed:
        // locals go in reverse order.
        TestSupport::TempDir dir;
        DeviceProfile device = DeviceProfile::Desktop(Platform::OSXPlayer, dir.path());
        device.screenWidth = c.width;
        device.screenHeight = c.height;
        device.reachability = NetworkReachability::NotReachable;
        Device::Use(device);
        std::filesystem::create_directories(device.writableFolder);
        ::GamePreUpdate::LaunchSettings::Use(::GamePreUpdate::LaunchSettings::BuildDefaults());
        ::GamePreUpdate::ResetLauncherProcessState();
        Engine engine;
        ::GamePreUpdate::BuildLauncherScene(engine);
        auto* driver = ::GamePreUpdate::FindDriver(engine);
        // The rest of the pass reads through this pointer, so a missing driver ends the test here.
        ASSERT_NE(driver, nullptr);

        // Every reference is there, the optional indicator included.
        EXPECT_TRUE(driver->m_bgImage && driver->m_alertPanel && driver->m_btnConfirm && driver->m_btnCancel &&
            driver->m_alertMsg && driver->m_rectMsg && driver->m_rectPanel && driver->m_downloadManager &&
            driver->m_assetsLoader && driver->m_splashImage && driver->m_splashMovie);
        EXPECT_TRUE(driver->m_animImage1 && driver->m_animImage2 && driver->m_animImage3 && driver->m_rotateImage1 &&
            driver->m_rotateImage2 && driver->m_rotateImage3);
        EXPECT_FALSE(driver->m_loadSprs1.empty());
        // Picture and sound come from two components, and both must sit on the movie's own object.
        EXPECT_TRUE(driver->m_splashMovie->GetComponent<VideoPlayer>());
        EXPECT_TRUE(driver->m_splashMovie->GetComponent<AudioSource>());

        // Hidden at start (before any frame): the alert and the movie.
        EXPECT_FALSE(driver->m_alertPanel->sceneObject().activeInHierarchy());
        EXPECT_FALSE(driver->m_splashMovie->sceneObject().activeInHierarchy());
        EXPECT_TRUE(driver->m_bgImage->sceneObject().activeInHierarchy());
        EXPECT_TRUE(driver->m_rectPanel->sceneObject().activeInHierarchy());

        const ScreenRect screen{0, 0, static_cast<float>(c.width), static_cast<float>(c.height)};
        // Generic because the driver's references have different types; each only needs a
        // sceneObject().
        const auto rect = [&](const auto& element) { return RectOnScreen(element->sceneObject(), c.width, c.height); };
        EXPECT_EQ(rect(driver->m_bgImage), screen);
        EXPECT_EQ(rect(driver->m_splashMovie), screen);
        const ScreenRect alert = rect(driver->m_alertPanel);
        EXPECT_TRUE(Inside(alert, screen));
        EXPECT_NEAR(alert.x + alert.width / 2, c.width / 2.0f, 1.0f) << "centred";
        // At 1280 pixels wide the alert must be wider than about 427.
        EXPECT_GT(alert.width, c.width / 3.0f) << "large enough to read";
        for (const auto* button : {&driver->m_btnConfirm, &driver->m_btnCancel})
            EXPECT_TRUE(Inside(rect(*button), alert));
        EXPECT_TRUE(Inside(rect(driver->m_alertMsg), alert));
        const ScreenRect confirm = rect(driver->m_btnConfirm);
        const ScreenRect cancel = rect(driver->m_btnCancel);
        // The confirm button is on the left. Its right edge may touch the left edge of cancel but
        // not pass it.
        EXPECT_LE(confirm.x + confirm.width, cancel.x) << "side by side, apart";
        const ScreenRect status = rect(driver->m_rectPanel);
        EXPECT_TRUE(Inside(status, screen));
        // Screen y grows downwards, so on a screen 720 high the status panel must start below 360.
        EXPECT_GT(status.y, c.height / 2.0f) << "at the bottom";
        EXPECT_TRUE(Inside(rect(driver->m_rectMsg), status));
        for (const auto* image : {&driver->m_rotateImage1, &driver->m_animImage1, &driver->m_animImage3})
            EXPECT_TRUE(Inside(rect(*image), screen));
        EXPECT_TRUE(driver->m_downloadManager->sceneObject().keepOnSceneSwitch()) << "services outlive the launcher";
        // The engine stops before the next pass replaces the device and the process state.
        engine.Shutdown();
    }
    ::GamePreUpdate::ResetLauncherProcessState();
}

} // namespace
