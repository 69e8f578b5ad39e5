/*
 * Checks where nested rectangles land on screens of different sizes, and in which order objects
 * are drawn. A small scene of canvas, panel, bar and button is built once from anchors, pivots and
 * offsets, then measured for several screen sizes with the canvas scale applied. Screen rectangles
 * have their origin at the top left with y growing downwards, whereas anchors and positions in the
 * scene count y upwards, so expected values flip vertically.
 */
#include "engine/Engine.h"
#include "engine/Layout.h"
#include "engine/ui/CanvasScaler.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

using namespace EngineHost;

namespace EngineHost {
// Has to live in the namespace of ScreenRect, so that argument-dependent lookup finds it from the
// checks below.
std::ostream& operator<<(std::ostream& out, const ScreenRect& r)
{
    return out << "{" << r.x << ", " << r.y << ", " << r.width << " x " << r.height << "}";
}
} // namespace EngineHost

namespace {

void ExpectNear(const ScreenRect& actual, const ScreenRect& expected, const std::string& what)
{
    constexpr float kTolerance = 0.01f;
    EXPECT_NEAR(actual.x, expected.x, kTolerance) << what << ": " << actual;
    EXPECT_NEAR(actual.y, expected.y, kTolerance) << what << ": " << actual;
    EXPECT_NEAR(actual.width, expected.width, kTolerance) << what << ": " << actual;
    EXPECT_NEAR(actual.height, expected.height, kTolerance) << what << ": " << actual;
}

// A canvas made for 1920 x 1080 that scales by the width, with a stretched panel inset by
// 40 units, a bar pinned to the panel's bottom edge and a 200 x 100 button at the panel's
// top-right corner, its pivot at its own top-right.
struct LayoutScene {
    // Declared first because members are built in this order: the objects are created by the
    // engine, and each parent must exist before its children.
    Engine engine;
    SceneObject& canvas = engine.CreateObject("canvas");
    SceneObject& panel = engine.CreateObject("panel", &canvas);
    SceneObject& bar = engine.CreateObject("bar", &panel);
    SceneObject& button = engine.CreateObject("button", &panel);

    LayoutScene()
    {
        // 0 matches the width alone: the scale is the screen width divided by 1920.
        canvas.AddComponent<CanvasScaler>().SetMatchWidthOrHeight(0);
        panel.rect().anchorMin = {0, 0};
        panel.rect().anchorMax = {1, 1};
        // With anchors at opposite corners the size is relative to the parent: 1920 - 80 = 1840
        // wide and 1080 - 80 = 1000 high, which leaves 40 units on each side.
        panel.rect().sizeDelta = {-80, -80};
        bar.rect().anchorMin = {0, 0};
        bar.rect().anchorMax = {1, 0};
        bar.rect().pivot = {0.5f, 0};
        bar.rect().sizeDelta = {0, 50};
        // The bar's own bottom edge is its pivot and sits 10 above the panel's bottom. On the
        // reference screen that bottom is at 1040, so the bar's top is at 1040 - 10 - 50 = 980.
        bar.rect().anchoredPosition = {0, 10};
        button.rect().anchorMin = {1, 1};
        button.rect().anchorMax = {1, 1};
        button.rect().pivot = {1, 1};
        button.rect().sizeDelta = {200, 100};
        // Moves the top-right corner 20 left and 20 down: the right edge is at 1880 - 20 = 1860,
        // so the left one is at 1660, and the top is at 40 + 20 = 60.
        button.rect().anchoredPosition = {-20, -20};
    }
};

TEST(LayoutTest, RectanglesFollowTheParentAndTheCanvasScaleOnTwoScreens)
{
    LayoutScene scene;
    struct Case {
        int width;
        int height;
        ScreenRect canvas, panel, bar, button;
    };
    const Case cases[] = {
        // The reference screen: one pixel per unit.
        {1920, 1080, {0, 0, 1920, 1080}, {40, 40, 1840, 1000}, {40, 980, 1840, 50}, {1660, 60, 200, 100}},
        // Half the width: half a pixel per unit; the canvas is 1920 x 1440 units.
        {960, 720, {0, 0, 960, 720}, {20, 20, 920, 680}, {20, 670, 920, 25}, {830, 30, 100, 50}},
    };
    for (const Case& c : cases) {
        const std::string size = std::to_string(c.width) + " x " + std::to_string(c.height);
        ExpectNear(RectOnScreen(scene.canvas, c.width, c.height), c.canvas, size + " canvas");
        ExpectNear(RectOnScreen(scene.panel, c.width, c.height), c.panel, size + " panel");
        ExpectNear(RectOnScreen(scene.bar, c.width, c.height), c.bar, size + " bar");
        ExpectNear(RectOnScreen(scene.button, c.width, c.height), c.button, size + " button");
    }
}

// The match value blends the logarithms of the two ratios. For 3840 x 1080 they are 2 and 1, and a
// match of 0.5 gives the square root of 2, about 1.414, where a plain average would give 1.5.
TEST(LayoutTest, TheScalerBlendsWidthAndHeightRatios)
{
    LayoutScene scene;
    CanvasScaler& scaler = *scene.canvas.GetComponent<CanvasScaler>();
    struct Case {
        float match;
        int width;
        int height;
        float scale;
    };
    const Case cases[] = {
        {0, 2340, 1080, 2340.0f / 1920.0f},
        {1, 2340, 1080, 1.0f},
        {0.5f, 3840, 1080, 1.4142135f}, // halfway between 2 and 1 on a logarithmic scale
        {1, 1080, 2160, 2.0f},
    };
    for (const Case& c : cases) {
        scaler.SetMatchWidthOrHeight(c.match);
        EXPECT_NEAR(scaler.ScaleFactor(c.width, c.height), c.scale, 1e-4)
            << c.match << " on " << c.width << " x " << c.height;
    }
    // By height the scale on this screen is 1, so the canvas is 2340 units wide. The 60 is the
    // panel's inset of 40 plus the button's own offset of 20.
    scaler.SetMatchWidthOrHeight(1);
    ExpectNear(RectOnScreen(scene.button, 2340, 1080), {2340 - 60 - 200, 60, 200, 100}, "matched by height");
}

TEST(LayoutTest, ARootWithoutACanvasIsLaidOutOnTheScreenInPixels)
{
    Engine engine;
    SceneObject& root = engine.CreateObject("root");
    // Neither anchors nor pivot are set on the root, so the expected rectangle also relies on both
    // starting at the centre.
    root.rect().sizeDelta = {300, 200};
    root.rect().anchoredPosition = {100, 50};
    SceneObject& child = engine.CreateObject("child", &root);
    child.rect().anchorMin = {0, 0};
    child.rect().anchorMax = {0, 0};
    child.rect().pivot = {0, 0};
    child.rect().sizeDelta = {30, 20};
    // Centre of an 800 x 600 screen is (400, 300); the root's pivot sits 100 right, 50 up.
    ExpectNear(RectOnScreen(root, 800, 600), {350, 150, 300, 200}, "root");
    ExpectNear(RectOnScreen(child, 800, 600), {350, 330, 30, 20}, "child at the root's bottom-left");
}

// A parent comes before its children and siblings follow in order of creation, so later ones are
// drawn on top. The second root comes after the whole tree of the first.
TEST(LayoutTest, TheDrawOrderIsDepthFirstAndSkipsHiddenBranches)
{
    Engine engine;
    SceneObject& canvas = engine.CreateObject("canvas");
    SceneObject& back = engine.CreateObject("back", &canvas);
    engine.CreateObject("back icon", &back);
    SceneObject& alert = engine.CreateObject("alert", &canvas);
    engine.CreateObject("alert text", &alert);
    engine.CreateObject("front", &canvas);
    engine.CreateObject("overlay");
    back.SetParent(&canvas); // already there: keeps its place
    // Hiding the alert must drop its text as well, although the text itself is still active.
    alert.SetActive(false);
    std::vector<std::string> names;
    for (const SceneObject* object : DrawOrder(engine))
        names.push_back(object->name());
    EXPECT_EQ(names, (std::vector<std::string>{"canvas", "back", "back icon", "front", "overlay"}));
}

} // namespace
