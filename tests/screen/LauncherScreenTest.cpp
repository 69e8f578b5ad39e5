// The launcher scene on an offscreen screen: what a player sees of the splash, the alert and the
// loading indicator, with the real scene and driver on a desktop device whose network gate stays
// shut, so that nothing moves on unless the test says so.
#include "ScreenFixture.h"

#include "engine/Layout.h"
#include "engine/Sprite.h"
#include "engine/Texture.h"
#include "launcher/GamePreUpdate.h"
#include "launcher/LauncherProcessState.h"
#include "launcher/LauncherScene.h"
#include "screen/LauncherKeys.h"
#include "support/OfflineDesktop.h"
#include "support/TempDir.h"
#include "support/TestPictures.h"

#include <SDL2/SDL.h>

#include <set>

namespace ScreenTests {
namespace {

using namespace EngineHost;
using GamePreUpdate::PreUpdateType;
using GamePreUpdate::UpdateAlertType;

const char* const kTips = R"(<c><node type="loading" id="7" str="正在检查更新"/>)"
                          R"(<node type="error" id="1" str="网络错误，请检查网络"/></c>)";

const auto kWhite = Rgb(255, 255, 255);

// A click is a press and a release at the same point, in window pixels. Both only wait in SDL's
// queue, so a test must run Frame() afterwards before it looks for an effect.
void PushClick(float x, float y)
{
    for (const Uint32 type : {SDL_MOUSEBUTTONDOWN, SDL_MOUSEBUTTONUP}) {
        SDL_Event event{};
        event.type = type;
        event.button.button = SDL_BUTTON_LEFT;
        event.button.x = static_cast<int>(x);
        event.button.y = static_cast<int>(y);
        ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError();
    }
}

// Each test calls Open() first, then changes the scene through `driver` and looks at the result
// through Frame(). Time moves only by the seconds given to Frame(), which keeps the pictures
// repeatable.
class LauncherScreen : public ::testing::Test {
protected:
    // Not a SetUp(), because the window size is the test's choice and one test opens twice. The
    // offline desktop is prepared before the engine is made, and the screen needs the engine, so
    // the order matters.
    void Open(int width, int height)
    {
        TestSupport::UseOfflineDesktop(dir.path(), kTips);
        engine = std::make_unique<Engine>();
        screen = std::make_unique<PreUpdateScreen::ScreenWindow>(*engine,
            PreUpdateScreen::ScreenOptions{
                .mode = PreUpdateScreen::ScreenMode::Offscreen, .width = width, .height = height});
        ::GamePreUpdate::BuildLauncherScene(*engine);
        driver = ::GamePreUpdate::FindDriver(*engine);
        ASSERT_NE(driver, nullptr);
        ASSERT_EQ(driver->m_curMsgType, PreUpdateType::SplashFinished) << "a desktop skips the splash";
    }

    void TearDown() override
    {
        // The screen was built on a reference to the engine, so it goes first. The null check lets
        // this run when Open() never got as far as making an engine.
        screen.reset();
        if (engine)
            engine->Shutdown();
        engine.reset();
        ::GamePreUpdate::ResetLauncherProcessState();
    }

    // Moves the engine on by `seconds`, by default one frame at 60 Hz, and returns what the screen
    // then shows.
    ScreenPicture Frame(double seconds = 1.0 / 60)
    {
        engine->Step(seconds);
        return screen->Capture();
    }

    ScreenRect RectOf(const Component& element) const
    {
        return RectOnScreen(element.sceneObject(), screen->width(), screen->height());
    }

    static ScreenPicture::Pixel CentreOf(const ScreenPicture& frame, const ScreenRect& rect)
    {
        return frame.At(static_cast<int>(rect.x + rect.width / 2), static_cast<int>(rect.y + rect.height / 2));
    }

    // Members are destroyed in reverse order, so the screen goes before the engine and the folder
    // last, even if TearDown() did not release them.
    TestSupport::TempDir dir;
    std::unique_ptr<Engine> engine;
    std::unique_ptr<PreUpdateScreen::ScreenWindow> screen;
    ::GamePreUpdate::GamePreUpdate* driver = nullptr;
};

TEST_F(LauncherScreen, TheSplashPictureShowsAtFullBrightnessThenFadesThroughHalf)
{
    Open(1280, 720);
    std::vector<std::uint8_t> orange(16 * 16 * 4);
    // Four bytes to a pixel: red, green, blue and full alpha.
    for (std::size_t i = 0; i < orange.size(); i += 4) {
        orange[i] = 250, orange[i + 1] = 160, orange[i + 2] = 40, orange[i + 3] = 255;
    }
    auto texture = std::make_shared<Texture2D>(1, 1);
    ASSERT_TRUE(texture->LoadImage(TestSupport::EncodePng(16, 16, orange)));
    driver->m_splashImage->SetSprite(Sprite::Create(texture, {0, 0, 16, 16}, {0.5f, 0.5f}));
    driver->OnMsgArrived(PreUpdateType::PlaySplashImage, {});

    // Shown fully for the light time (1 s), then darkened to black by the splash time (2 s).
    struct Case {
        double stepTo; // seconds since the picture was shown
        ScreenPicture::Pixel expected;
        int tolerance;
    };
    // Halfway through the fade, at 1.5 s, half the brightness is left: 250, 160, 40 becomes 125,
    // 80, 20. The tolerance is wider there because the colour is changing at that moment.
    const Case cases[] = {
        {0.5, Rgb(250, 160, 40), 3},
        {1.0, Rgb(250, 160, 40), 3},
        {1.5, Rgb(125, 80, 20), 6},
        {2.0, Rgb(0, 0, 0), 3},
    };
    const double shownAt = driver->m_splashShowtime;
    for (const Case& c : cases) {
        // Each step is worked out from the engine's clock and the moment the picture was shown, so
        // the frame lands on the wanted time and rounding does not add up from case to case.
        const ScreenPicture frame = Frame(shownAt + c.stepTo - engine->preciseTime());
        EXPECT_TRUE(Near(frame.At(640, 300), c.expected, c.tolerance))
            << "at " << c.stepTo << " s: " << frame.At(640, 300);
    }
}

TEST_F(LauncherScreen, TheAlertAndItsButtonsShowOnlyWhileShownAndCancelEndsTheLaunch)
{
    Open(1280, 720);
    // The rectangles are taken while the alert is still hidden and reused for every probe and
    // click below, so the test relies on showing the alert not moving its elements.
    const ScreenRect panel = RectOf(*driver->m_alertPanel);
    const ScreenRect confirm = RectOf(*driver->m_btnConfirm);
    const ScreenRect cancel = RectOf(*driver->m_btnCancel);
    struct Probe {
        const char* what;
        ScreenRect rect;
        float dx; // from the centre, so that a probe misses the button's label
    };
    const Probe probes[] = {{"panel", panel, 0}, {"confirm", confirm, -80}, {"cancel", cancel, -80}};
    const auto pixelOf = [](const ScreenPicture& frame, const Probe& probe) {
        return frame.At(static_cast<int>(probe.rect.x + probe.rect.width / 2 + probe.dx),
            static_cast<int>(probe.rect.y + probe.rect.height / 2));
    };

    const ScreenPicture hidden = Frame();
    for (const Probe& probe : probes)
        EXPECT_TRUE(Near(pixelOf(hidden, probe), kWhite))
            << probe.what << " before the alert: " << pixelOf(hidden, probe);
    // Clicks where the button will later be. The same click has to work once the alert shows,
    // which proves that this one failed for being hidden and not for missing its place.
    PushClick(cancel.x + cancel.width / 2, cancel.y + cancel.height / 2);
    Frame();
    EXPECT_FALSE(engine->quitRequested()) << "a hidden cancel button takes no click";

    driver->ShowAlert(UpdateAlertType::NetWorkError);
    const ScreenPicture shown = Frame();
    // In the order of `probes`, as the loop uses one index for both.
    const ScreenPicture::Pixel expected[] = {Rgb(44, 49, 61), Rgb(51, 140, 242), Rgb(128, 133, 143)};
    for (std::size_t i = 0; i < std::size(probes); ++i)
        EXPECT_TRUE(Near(pixelOf(shown, probes[i]), expected[i], 4))
            << probes[i].what << ": " << pixelOf(shown, probes[i]);
    // Counts the pixels in the message's rectangle that differ from the panel's colour; more than
    // 100 means that text was drawn there.
    EXPECT_GT(PixelsUnlike(shown, static_cast<int>(RectOf(*driver->m_alertMsg).x),
                  static_cast<int>(RectOf(*driver->m_alertMsg).y), static_cast<int>(RectOf(*driver->m_alertMsg).width),
                  static_cast<int>(RectOf(*driver->m_alertMsg).height), Rgb(44, 49, 61)),
        100)
        << "the alert's text";

    // This message takes the alert down, so the probes must find the white background again.
    driver->OnMsgArrived(PreUpdateType::UpdatePreTips, {});
    const ScreenPicture cleared = Frame();
    for (const Probe& probe : probes)
        EXPECT_TRUE(Near(pixelOf(cleared, probe), kWhite))
            << probe.what << " after the alert: " << pixelOf(cleared, probe);

    driver->ShowAlert(UpdateAlertType::NetWorkError);
    // A frame with the alert up comes before the click, so the button is already showing when the
    // click is handled.
    Frame();
    PushClick(cancel.x + cancel.width / 2, cancel.y + cancel.height / 2);
    Frame();
    EXPECT_TRUE(engine->quitRequested()) << "the cancel button at its place on the screen ends the launch";
}

TEST_F(LauncherScreen, EscapePressesCancelOnlyWhileTheAlertShows)
{
    Open(1280, 720);
    // Open() does not connect the keys; without this call Escape would do nothing and the last
    // check would fail.
    PreUpdateScreen::ConnectLauncherKeys(*screen, *engine);
    const auto escape = [] {
        SDL_Event event{};
        event.type = SDL_KEYDOWN;
        event.key.keysym.sym = SDLK_ESCAPE;
        ASSERT_EQ(SDL_PushEvent(&event), 1);
    };
    // The hidden case comes first, since a quit request made here would make the later check pass
    // for the wrong reason.
    escape();
    Frame();
    EXPECT_FALSE(engine->quitRequested());
    driver->ShowAlert(UpdateAlertType::NetWorkError);
    Frame();
    escape();
    Frame();
    EXPECT_TRUE(engine->quitRequested());
}

TEST_F(LauncherScreen, TheLoadingIndicatorTurnsBetweenFrames)
{
    Open(1280, 720);
    const ScreenRect area = RectOf(*driver->m_rotateImage1);
    // Copies the indicator's area row by row, so the same index in two crops is the same place on
    // the screen.
    const auto crop = [&](const ScreenPicture& frame) {
        std::vector<ScreenPicture::Pixel> pixels;
        for (int y = static_cast<int>(area.y); y < static_cast<int>(area.y + area.height); ++y)
            for (int x = static_cast<int>(area.x); x < static_cast<int>(area.x + area.width); ++x)
                pixels.push_back(frame.At(x, y));
        return pixels;
    };
    // The two pictures are half a second of engine time apart, with nothing else done in between,
    // so a difference comes from the animation alone.
    const auto first = crop(Frame(0.2));
    const auto second = crop(Frame(0.5));
    ASSERT_EQ(first.size(), second.size());
    int moved = 0;
    // Differences within the tolerance of 8 do not count as movement.
    for (std::size_t i = 0; i < first.size(); ++i)
        moved += Near(first[i], second[i], 8) ? 0 : 1;
    EXPECT_GT(moved, 30) << "pixels of the indicator that changed";
}

TEST_F(LauncherScreen, TheFrameAnimatedIndicatorImagesStepThroughTheirFrames)
{
    Open(1280, 720);
    // Without the turning squares over them, only the frames change the pixels.
    for (const auto* turning : {&driver->m_rotateImage1, &driver->m_rotateImage2, &driver->m_rotateImage3})
        (*turning)->sceneObject().SetActive(false);
    // The number of pixels that are not background stands for the size of the dot in the current
    // frame.
    const auto litPixels = [&](const ScreenPicture& frame) {
        const ScreenRect area = RectOf(*driver->m_animImage1);
        return PixelsUnlike(frame, static_cast<int>(area.x), static_cast<int>(area.y), static_cast<int>(area.width),
            static_cast<int>(area.height), kWhite);
    };
    // A set keeps each size once, so its length is the number of different sizes seen and its last
    // element the largest.
    std::set<int> sizes;
    // Eight pictures 0.11 s apart cover 0.88 s of the animation.
    for (int i = 0; i < 8; ++i)
        sizes.insert(litPixels(Frame(0.11)));
    EXPECT_GE(sizes.size(), 3u) << "dots of different sizes as the frames step";
    EXPECT_GT(*sizes.rbegin(), 100) << "the largest dot";
}

TEST_F(LauncherScreen, BothOrientationsLayTheScreenOutInsideTheWindow)
{
    struct Case {
        int width, height;
    };
    for (const Case c : {Case{1280, 720}, Case{720, 1280}}) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        // Null on the first pass. On the second, the first window and its engine are closed and
        // the launcher's process state is reset before another is opened; gtest still calls
        // TearDown() once more at the end.
        if (screen)
            TearDown();
        Open(c.width, c.height);
        driver->ShowAlert(UpdateAlertType::NetWorkError);
        driver->m_rectMsg->SetText("正在检查更新");
        const ScreenPicture frame = Frame();
        // The elements have different types, so each is turned into a pointer to their common base
        // to fit in one list.
        for (const Component* element : {static_cast<const Component*>(&*driver->m_alertPanel),
                 static_cast<const Component*>(&*driver->m_btnConfirm),
                 static_cast<const Component*>(&*driver->m_btnCancel),
                 static_cast<const Component*>(&*driver->m_rectPanel),
                 static_cast<const Component*>(&*driver->m_rotateImage1)}) {
            const ScreenRect rect = RectOf(*element);
            EXPECT_GE(rect.x, 0) << element->sceneObject().name();
            EXPECT_GE(rect.y, 0) << element->sceneObject().name();
            EXPECT_LE(rect.x + rect.width, static_cast<float>(c.width)) << element->sceneObject().name();
            EXPECT_LE(rect.y + rect.height, static_cast<float>(c.height)) << element->sceneObject().name();
        }
        EXPECT_TRUE(Near(CentreOf(frame, RectOf(*driver->m_alertPanel)), Rgb(44, 49, 61), 4));
        const ScreenRect status = RectOf(*driver->m_rectMsg);
        // The background is read from the picture itself: the 1x1 rectangle makes CentreOf() take
        // the pixel just inside the status area's top left corner. Pixels unlike it are counted as
        // text, so that corner must be free of letters.
        EXPECT_GT(
            PixelsUnlike(frame, static_cast<int>(status.x), static_cast<int>(status.y), static_cast<int>(status.width),
                static_cast<int>(status.height), CentreOf(frame, {status.x + 1, status.y + 1, 1, 1})),
            50)
            << "the status text";
    }
}

} // namespace
} // namespace ScreenTests
