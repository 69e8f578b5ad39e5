/*
 * Assembles the launcher's objects in code and hands them to the driver. Place creates the
 * positioned rectangles, and the components the driver needs are collected in one SceneReferences
 * value. That value is moved into the driver in the last step, so whatever the driver uses must be
 * assigned before it. Creation order under the canvas also decides layering: an object made later
 * lies over those made earlier.
 */
#include "launcher/LauncherScene.h"

#include "appmodules/AppModules.h"
#include "engine/SceneBuild.h"
#include "engine/ui/CanvasScaler.h"
#include "engine/video/AudioSource.h"
#include "engine/video/VideoPlayer.h"
#include "launcher/GamePreUpdate.h"
#include "views/CanvasMathSize.h"
#include "views/DontDestroyOnLoad.h"
#include "views/RotateAnim.h"

namespace GamePreUpdate {

using namespace EngineHost;

namespace {

// The positions and sizes passed to Place are in units of this reference canvas, not in screen
// pixels.
constexpr Vector2 kReference{1280, 720};
constexpr int kIndicatorFrames = 4;

// Corners as fractions of the parent's rectangle, {0, 0} being the bottom left. Where min and max
// are equal, the size given to Place is the object's own; where they differ, it is added to the
// stretched extent, so a negative size makes an inset.
struct Anchors {
    Vector2 min;
    Vector2 max;
};
constexpr Anchors kStretch{{0, 0}, {1, 1}};
constexpr Anchors kCentre{{0.5f, 0.5f}, {0.5f, 0.5f}};
constexpr Anchors kBottomStrip{{0, 0}, {1, 0}};
constexpr Anchors kBottomRight{{1, 0}, {1, 0}};

// Panels and buttons have no pictures of their own: these colours tell them apart on a screen.
constexpr Color kStatusPanelColor{0, 0, 0, 0.6f};
constexpr Color kAlertPanelColor{0.13f, 0.15f, 0.2f, 0.95f};
constexpr Color kConfirmColor{0.2f, 0.55f, 0.95f, 1};
constexpr Color kCancelColor{0.5f, 0.52f, 0.56f, 1};
// The three rings are nested, so their opacity rises inwards (0.2, 0.35, 0.9) and the innermost
// stands out.
constexpr Color kIndicatorOuterColor{1, 1, 1, 0.2f};
constexpr Color kIndicatorMiddleColor{1, 1, 1, 0.35f};
constexpr Color kIndicatorInnerColor{0.35f, 0.75f, 1, 0.9f};

// Returns the new object so that a caller can add a component in the same expression. With
// kStretch, an empty position and size make the object fill its parent exactly.
SceneObject& Place(
    Engine& engine, const char* name, SceneObject* parent, Anchors anchors, Vector2 position, Vector2 size)
{
    SceneObject& object = engine.CreateObject(name, parent);
    RectTransform& rect = object.rect();
    rect.anchorMin = anchors.min;
    rect.anchorMax = anchors.max;
    rect.anchoredPosition = position;
    rect.sizeDelta = size;
    return object;
}

// Frames of an indicator animation: cells of one strip picture, a dot that grows from cell to
// cell, so that the animation shows on a screen.
GamePreUpdate::Sprites IndicatorFrames()
{
    constexpr int kCell = 32;
    constexpr int kWidth = kCell * kIndicatorFrames;
    // Zero bytes are transparent pixels, so only the dots need writing. The strip is 128 by 32
    // pixels of 4 bytes, 16,384 bytes in all.
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(kWidth * kCell * 4), 0);
    for (int y = 0; y < kCell; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const int cell = x / kCell;
            // Offsets from the middle of the pixel's own cell, from -16 to 15: x = 40 lies in cell
            // 1 at column 8, which gives dx = -8.
            const int dx = x % kCell - kCell / 2;
            const int dy = y - kCell / 2;
            // Radii are 4, 7, 10 and 13. The largest stays below half a cell (16), so no dot is
            // cut off at its cell's edge; a fifth frame would reach 16 and touch it.
            const int radius = 4 + 3 * cell;
            if (dx * dx + dy * dy <= radius * radius) {
                std::uint8_t* pixel = &rgba[static_cast<std::size_t>((y * kWidth + x) * 4)];
                pixel[0] = 90; // the indicator's blue
                pixel[1] = 190;
                pixel[2] = 255;
                pixel[3] = 230;
            }
        }
    }
    auto strip = std::make_shared<Texture2D>(kWidth, kCell);
    strip->SetPixels(kWidth, kCell, std::move(rgba));
    GamePreUpdate::Sprites frames;
    // The frames share the one texture and differ only in their rectangle, which starts at x = 0,
    // 32, 64 and 96. The literal 32 must stay equal to kCell, or the frames would cut across the
    // dots.
    for (int i = 0; i < kIndicatorFrames; ++i)
        frames.push_back(Sprite::Create(strip, Rect{32.0f * static_cast<float>(i), 0, 32, 32}, {0.5f, 0.5f}));
    return frames;
}

} // namespace

void BuildLauncherScene(Engine& engine)
{
    // The modules compiled into the app, which the code pack's metadata images name.
    AppModules::RegisterAppModules();
    // Its scope is the rest of the function, which keeps everything created below, the driver
    // included, in one pass.
    SceneBuild build(engine);
    GamePreUpdate::SceneReferences scene;

    SceneObject& canvas = engine.CreateObject("LauncherCanvas");
    canvas.AddComponent<CanvasScaler>().SetReferenceResolution(kReference);
    canvas.AddComponent<Tessera::Component::CanvasMathSize>();

    // The splash picture lies under the background, so a darkened picture never shows once the
    // background is back.
    SceneObject& splash = Place(engine, "SplashImage", &canvas, kStretch, {}, {});
    scene.m_splashImage = splash.AddComponent<Image>();
    // A landscape splash on a portrait screen (or the other way) keeps its shape, centred.
    scene.m_splashImage->SetFit(EngineHost::PictureFit::Cover);
    splash.SetActive(false);
    scene.m_bgImage = Place(engine, "Background", &canvas, kStretch, {}, {}).AddComponent<Image>();

    SceneObject& movie = Place(engine, "SplashMovie", &canvas, kStretch, {}, {});
    movie.AddComponent<VideoPlayer>();
    movie.AddComponent<AudioSource>();
    scene.m_splashMovie = movie.AddComponent<Tessera::Component::SplashMovie>();
    scene.m_splashMovie->SetFit(EngineHost::PictureFit::Cover);
    movie.SetActive(false);

    // At the reference width the panel is 1280 - 80 = 1200 wide and 56 high; its text, inset by
    // {-24, -8}, gets 1176 by 48.
    SceneObject& statusPanel = Place(engine, "StatusPanel", &canvas, kBottomStrip, {0, 40}, {-80, 56});
    scene.m_rectPanel = statusPanel.AddComponent<Image>();
    scene.m_rectPanel->SetColor(kStatusPanelColor);
    scene.m_rectMsg = Place(engine, "StatusText", &statusPanel, kStretch, {}, {-24, -8}).AddComponent<Text>();

    SceneObject& indicator = Place(engine, "LoadingIndicator", &canvas, kBottomRight, {-90, 130}, {96, 96});
    const auto frames = IndicatorFrames();
    // Three 32-wide pictures at -32, 0 and 32 sit side by side and fill the indicator's width of
    // 96.
    scene.m_animImage1 = Place(engine, "AnimImage1", &indicator, kCentre, {-32, 0}, {32, 32}).AddComponent<Image>();
    scene.m_animImage2 = Place(engine, "AnimImage2", &indicator, kCentre, {0, 0}, {32, 32}).AddComponent<Image>();
    scene.m_animImage3 = Place(engine, "AnimImage3", &indicator, kCentre, {32, 0}, {32, 32}).AddComponent<Image>();
    scene.m_loadSprs1 = scene.m_loadSprs2 = scene.m_loadSprs3 = frames;
    // The insets of 0, 24 and 48 give squares of 96, 72 and 48 around one centre.
    scene.m_rotateImage1 = Place(engine, "RotateImage1", &indicator, kStretch, {}, {}).AddComponent<Image>();
    scene.m_rotateImage2 = Place(engine, "RotateImage2", &indicator, kStretch, {}, {-24, -24}).AddComponent<Image>();
    scene.m_rotateImage3 = Place(engine, "RotateImage3", &indicator, kStretch, {}, {-48, -48}).AddComponent<Image>();
    scene.m_rotateImage1->SetColor(kIndicatorOuterColor);
    scene.m_rotateImage2->SetColor(kIndicatorMiddleColor);
    scene.m_rotateImage3->SetColor(kIndicatorInnerColor);
    // 64 below the centre puts the spinner under the indicator's box, whose half height is 48.
    SceneObject& spinnerObject = Place(engine, "Spinner", &indicator, kCentre, {0, -64}, {24, 24});
    spinnerObject.AddComponent<Image>().SetColor(kIndicatorInnerColor);
    auto& spinner = spinnerObject.AddComponent<Tessera::Component::RotateAnim>();
    spinner.DelayTime = 0.08f;
    // Twelve steps of this angle make a full turn.
    spinner.FrameAngle = -30;

    SceneObject& alert = Place(engine, "AlertPanel", &canvas, kCentre, {}, {640, 360});
    scene.m_alertPanel = alert.AddComponent<Image>();
    scene.m_alertPanel->SetColor(kAlertPanelColor);
    // The text area is 576 by 200 and raised by 40, which leaves 120 units free under it for the
    // row of buttons.
    scene.m_alertMsg = Place(engine, "AlertText", &alert, kStretch, {0, 40}, {-64, -160}).AddComponent<Text>();
    // Both buttons hang from the middle of the panel's bottom edge. At -130 and 130 with a width
    // of 200, they leave a gap of 60 between them.
    SceneObject& confirm = Place(engine, "ConfirmButton", &alert, {{0.5f, 0}, {0.5f, 0}}, {-130, 60}, {200, 64});
    confirm.AddComponent<Image>().SetColor(kConfirmColor);
    scene.m_btnConfirm = confirm.AddComponent<Button>();
    Place(engine, "ConfirmLabel", &confirm, kStretch, {}, {}).AddComponent<Text>().SetText("确定");
    SceneObject& cancel = Place(engine, "CancelButton", &alert, {{0.5f, 0}, {0.5f, 0}}, {130, 60}, {200, 64});
    cancel.AddComponent<Image>().SetColor(kCancelColor);
    scene.m_btnCancel = cancel.AddComponent<Button>();
    Place(engine, "CancelLabel", &cancel, kStretch, {}, {}).AddComponent<Text>().SetText("取消");
    alert.SetActive(false);

    // The services outlive the launcher: the game's code goes on using them.
    SceneObject& services = engine.CreateObject("LauncherServices");
    scene.m_downloadManager = services.AddComponent<PreDownloadManager>(LaunchSettings::Current().downloads);
    scene.m_assetsLoader = services.AddComponent<AssetsLoader>();
    // One mark on this object covers both services; the canvas and the driver's object carry none.
    services.AddComponent<Tessera::Component::DontDestroyOnLoad>();

    // Adding the driver starts the launch, so this stays last; `scene` is moved from and must not
    // be used after it.
    engine.CreateObject("GamePreUpdate").AddComponent<GamePreUpdate>(std::move(scene));
}

// Only the function's address is registered here; no object is created until the scene is built.
void RegisterLauncherScene(Engine& engine) { engine.scenes().Register(kLauncherSceneName, &BuildLauncherScene); }

// Searches by component type, not by object name, and returns the first match. The result is null
// while no object holds a driver, as before the scene is built.
GamePreUpdate* FindDriver(Engine& engine)
{
    for (SceneObject* object : engine.Objects()) {
        if (auto* driver = object->GetComponent<GamePreUpdate>())
            return driver;
    }
    return nullptr;
}

} // namespace GamePreUpdate
