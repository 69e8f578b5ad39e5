/*
 * Builds small scenes of panels, sprites, texts and movies, renders them offscreen and compares
 * chosen pixels with colours worked out by hand. A fixture test opens the screen, places objects
 * in screen pixels and calls Frame, which steps the engine once and returns the captured picture,
 * so a change to the scene is checked in a picture taken after another step. The texture helpers
 * encode known pixels as PNG and load them, which puts image decoding on the tested path too. The
 * layout test builds its own engine and window because it needs two window sizes in turn.
 */
#include "ScreenFixture.h"

#include "engine/Device.h"
#include "engine/Sprite.h"
#include "engine/Texture.h"
#include "engine/ui/CanvasScaler.h"
#include "engine/ui/RawImage.h"
#include "engine/ui/Text.h"
#include "screen/SceneRenderer.h"
#include "screen/TextureUploads.h"
#include "engine/video/VideoPlayer.h"
#include "support/MovieFiles.h"
#include "support/TempDir.h"
#include "support/Wait.h"
#include "support/TestPictures.h"

#include <fstream>
#include <iterator>

namespace ScreenTests {
namespace {

using EngineHost::Sprite;
using EngineHost::Texture2D;

// A texture whose left half is red and right half green, top row to bottom row.
std::shared_ptr<Texture2D> HalvesTexture(int width, int height)
{
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width * height * 4));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Pixels lie row by row from the top, four bytes each: in an 8-wide picture, x = 1 of
            // row 2 starts at byte (2 * 8 + 1) * 4 = 68.
            std::uint8_t* pixel = &rgba[static_cast<std::size_t>((y * width + x) * 4)];
            pixel[0] = x < width / 2 ? 255 : 0;
            pixel[1] = x < width / 2 ? 0 : 255;
            pixel[2] = y < height / 2 ? 0 : 255; // the bottom half is bluish
            pixel[3] = 255;
        }
    }
    // The 1 × 1 size is only a start, since LoadImage gives the texture the size of the decoded
    // picture.
    auto texture = std::make_shared<Texture2D>(1, 1);
    // EXPECT rather than ASSERT, because a failing ASSERT returns without a value and does not
    // compile in a function that returns one.
    EXPECT_TRUE(texture->LoadImage(TestSupport::EncodePng(width, height, rgba)));
    return texture;
}

using ScreenDrawing = ScreenFixture;

TEST_F(ScreenDrawing, PanelsBlendInDrawOrderAndHiddenSubtreesAreNotDrawn)
{
    OpenScreen();
    Panel("Back", 0, 0, 320, 180, {1, 0, 0, 1});
    // Half alpha mixes the two colours evenly: 255 * 0.5 = 127.5 for red and for blue, which the
    // expected 128 and 127 match within the default tolerance of 3.
    Panel("HalfBlue", 10, 10, 100, 100, {0, 0, 1, 0.5f});
    Panel("Over", 60, 10, 100, 100, {0, 1, 0, 1}); // a later sibling covers an earlier one
    auto& hidden = Panel("Hidden", 200, 10, 50, 50, {1, 1, 1, 1});
    // Placed from its parent's corner, the child covers x 200 to 219 and y 10 to 29 on the screen,
    // so the sample at (210, 20) lies inside both it and the hidden panel.
    Panel("ChildOfHidden", 0, 0, 20, 20, {1, 1, 1, 1}, &hidden.sceneObject());
    hidden.sceneObject().SetActive(false);
    // The holder has only a rectangle and no image; its child must still be drawn, and at the
    // holder's position.
    auto& holder = Place("Holder", 200, 100, 60, 60);
    Panel("ShownChild", 0, 0, 60, 60, {1, 1, 0, 1}, &holder);
    // Drawn last over the top 40 rows, so the sample at (210, 20) also shows that a white panel
    // with zero alpha leaves the colour below it unchanged.
    Panel("Transparent", 0, 0, 320, 40, {1, 1, 1, 0});

    const ScreenPicture frame = Frame();
    struct Case {
        int x, y;
        ScreenPicture::Pixel expected;
        const char* what;
    };
    const Case cases[] = {
        {5, 150, Rgb(255, 0, 0), "background"},
        {30, 50, Rgb(128, 0, 127), "blue at half alpha over red"},
        {80, 50, Rgb(0, 255, 0), "the later sibling on top"},
        {210, 20, Rgb(255, 0, 0), "an inactive object and its child are not drawn"},
        {220, 120, Rgb(255, 255, 0), "child of an object without a graphic"},
    };
    for (const Case& c : cases)
        EXPECT_TRUE(Near(frame.At(c.x, c.y), c.expected)) << c.what << ": " << frame.At(c.x, c.y);

    // Activating the parent is enough to bring back the whole subtree, as the child itself was
    // never deactivated. (240, 50) lies on the parent alone, (205, 15) where the child covers it.
    hidden.sceneObject().SetActive(true);
    const ScreenPicture shown = Frame();
    EXPECT_TRUE(Near(shown.At(240, 50), Rgb(255, 255, 255))) << shown.At(240, 50);
    EXPECT_TRUE(Near(shown.At(205, 15), Rgb(255, 255, 255))) << shown.At(205, 15);
}

// The sample 4 pixels in from a panel's corner falls inside the sprite's top-left texel: an 8 × 8
// sprite on a 64 × 64 panel has texels 8 pixels wide, a 4 × 4 one has texels 16 pixels wide. The
// expected colour is therefore that of the top-left pixel of the sprite's rectangle, multiplied by
// the tint.
TEST_F(ScreenDrawing, SpritesShowTheirPartOfTheTextureTintedByTheImageColour)
{
    OpenScreen();
    const auto texture = HalvesTexture(8, 8);
    struct Case {
        // Counting from the bottom turns the picture's rows over: in the 8 × 8 texture, y = 4 with
        // height 4 selects picture rows 0 to 3, the upper half without blue.
        EngineHost::Rect spriteRect; // in texture pixels, rows counted from the bottom
        Color tint;
        ScreenPicture::Pixel expected;
    };
    const Case cases[] = {
        {{0, 0, 8, 8}, {1, 1, 1, 1}, Rgb(255, 0, 0)}, // the whole texture: the top-left pixel is red
        {{4, 4, 4, 4}, {1, 1, 1, 1}, Rgb(0, 255, 0)}, // top-right quarter: green
        {{0, 0, 4, 4}, {1, 1, 1, 1}, Rgb(255, 0, 255)}, // bottom-left quarter: red and blue
        {{4, 4, 4, 4}, {0.5f, 0.5f, 0.5f, 1}, Rgb(0, 128, 0)}, // darkened by half
    };
    int column = 0;
    for (const Case& c : cases) {
        // Panels start 80 pixels apart and are 64 wide, so the last of the four ends at 3 * 80 +
        // 64 = 304, inside the 320-pixel screen. The checks below find them by the same step of
        // 80.
        auto& image = Panel("Sprite" + std::to_string(column), static_cast<float>(column * 80), 0, 64, 64, c.tint);
        image.SetSprite(Sprite::Create(texture, c.spriteRect, {0.5f, 0.5f}));
        ++column;
    }
    const ScreenPicture frame = Frame();
    for (int i = 0; i < column; ++i)
        EXPECT_TRUE(Near(frame.At(i * 80 + 4, 4), cases[i].expected, 4))
            << "sprite " << i << ": " << frame.At(i * 80 + 4, 4);
}

// Red in its first quarter, green in the middle half, blue in the last quarter: across a wide
// picture, down a tall one.
std::shared_ptr<Texture2D> BandsTexture(int width, int height)
{
    const bool across = width >= height;
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width * height * 4));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Integer division gives the quarter, 0 to 3, that the pixel is in: with a width of
            // 16, x 0 to 3 give 0, 4 to 11 give 1 or 2, and 12 to 15 give 3.
            const int at = across ? x * 4 / width : y * 4 / height;
            std::uint8_t* pixel = &rgba[static_cast<std::size_t>((y * width + x) * 4)];
            pixel[0] = at == 0 ? 255 : 0;
            pixel[1] = at == 1 || at == 2 ? 255 : 0;
            pixel[2] = at == 3 ? 255 : 0;
            pixel[3] = 255;
        }
    }
    auto texture = std::make_shared<Texture2D>(1, 1);
    EXPECT_TRUE(texture->LoadImage(TestSupport::EncodePng(width, height, rgba)));
    return texture;
}

// Covering a 64 × 64 square with a 16 × 8 picture scales it by 8 to 128 × 64, and centring leaves
// columns 4 to 11 visible, which is exactly the green band. Red or blue at an edge would mean that
// the picture was squeezed or placed off centre. Stretching keeps all 16 columns, so the left edge
// stays red.
TEST_F(ScreenDrawing, ACoveringPictureKeepsItsShapeCentredInBothOrientations)
{
    OpenScreen();
    struct Case {
        int width, height; // of the picture, twice as long one way as the other
        EngineHost::PictureFit fit;
        ScreenPicture::Pixel atEdges; // the rectangle's left and right, or top and bottom, edge
    };
    const Case cases[] = {
        {16, 8, EngineHost::PictureFit::Cover, Rgb(0, 255, 0)}, // the sides are cut
        {8, 16, EngineHost::PictureFit::Cover, Rgb(0, 255, 0)}, // the top and bottom are cut
        {16, 8, EngineHost::PictureFit::Stretch, Rgb(255, 0, 0)}, // squeezed whole
    };
    int column = 0;
    for (const Case& c : cases) {
        auto& image =
            Panel("Picture" + std::to_string(column), static_cast<float>(column * 80), 0, 64, 64, {1, 1, 1, 1});
        image.SetSprite(Sprite::Create(BandsTexture(c.width, c.height),
            {0, 0, static_cast<float>(c.width), static_cast<float>(c.height)}, {0.5f, 0.5f}));
        image.SetFit(c.fit);
        ++column;
    }
    const ScreenPicture frame = Frame();
    for (int i = 0; i < column; ++i) {
        const bool across = cases[i].width >= cases[i].height;
        // The sample sits one pixel inside the edge across which the bands run, and halfway along
        // the other direction: the left edge for a wide picture, the top edge for a tall one.
        const int x = i * 80 + (across ? 1 : 32);
        const int y = across ? 32 : 1;
        EXPECT_TRUE(Near(frame.At(x, y), cases[i].atEdges, 8)) << "picture " << i << ": " << frame.At(x, y);
    }
    // A 1280 × 720 picture filling a 720 × 1280 rectangle is scaled by 1280 / 720 to a width of
    // about 2276, of which 720 are visible. That share, about 0.316 of the source width, is the
    // expected value.
    EXPECT_NEAR(PreUpdateScreen::CoverArea({0, 0, 1, 1}, 1280, 720, {0, 0, 720, 1280}).width,
        (720.0 * 720.0) / (1280.0 * 1280.0), 1e-6);
}

TEST_F(ScreenDrawing, TexturesAreUploadedOnceAndAgainOnlyWhenTheyChange)
{
    OpenScreen();
    const auto texture = HalvesTexture(8, 8);
    auto& raw = Place("Raw", 0, 0, 64, 64).AddComponent<EngineHost::RawImage>();
    raw.SetTexture(texture);
    // Three frames with an unchanged texture must cost one upload, so the count shows that the
    // renderer reuses it.
    Frame();
    Frame();
    Frame();
    EXPECT_EQ(screen().uploads().uploadCount(), 1u);

    std::vector<std::uint8_t> blue(4 * 4 * 4, 0);
    // Starts at the first blue byte and sets it and the alpha byte after it; the last step has i =
    // 62, so i + 1 = 63 is still inside the 64 bytes.
    for (std::size_t i = 2; i < blue.size(); i += 4)
        blue[i] = blue[i + 1] = 255;
    // Reloads the same texture object, with a new size as well. The raw image is not told, so the
    // renderer has to notice the change through the texture itself.
    ASSERT_TRUE(texture->LoadImage(TestSupport::EncodePng(4, 4, blue)));
    const ScreenPicture frame = Frame();
    Frame();
    EXPECT_EQ(screen().uploads().uploadCount(), 2u);
    EXPECT_TRUE(Near(frame.At(32, 32), Rgb(0, 0, 255))) << frame.At(32, 32);

    raw.SetTexture(nullptr); // no texture: nothing drawn, nothing uploaded
    const ScreenPicture empty = Frame();
    EXPECT_TRUE(Near(empty.At(32, 32), Rgb(0, 0, 0))) << empty.At(32, 32);
    EXPECT_EQ(screen().uploads().uploadCount(), 2u);
}

TEST_F(ScreenDrawing, TextsDrawGlyphPixelsInsideTheirRectangle)
{
    OpenScreen(640, 200);
    const char* texts[] = {"正在检查更新", "Checking for updates"};
    Panel("Dark", 0, 0, 640, 200, {0.1f, 0.1f, 0.1f, 1});
    auto& text = Place("Status", 100, 50, 400, 60).AddComponent<EngineHost::Text>();
    // The panel's 0.1 is 25.5 out of 255, hence 26. PixelsUnlike counts only differences above 40,
    // so rounding of the background is not taken for glyphs.
    const auto background = Rgb(26, 26, 26);
    for (const char* content : texts) {
        // The same component is reused, so the second round also shows that new text replaces the
        // old.
        text.SetText(content);
        const ScreenPicture frame = Frame();
        EXPECT_GT(PixelsUnlike(frame, 100, 50, 400, 60, background), 150) << content;
        EXPECT_EQ(PixelsUnlike(frame, 0, 0, 640, 50, background), 0) << content << ": glyphs above the rectangle";
        EXPECT_EQ(PixelsUnlike(frame, 0, 110, 640, 90, background), 0) << content << ": glyphs below the rectangle";
    }
    text.SetText("");
    EXPECT_EQ(PixelsUnlike(Frame(), 0, 0, 640, 200, background), 0);
}

TEST_F(ScreenDrawing, RotationTurnsAnImageAboutItsPivot)
{
    OpenScreen(200, 200);
    // A bar pointing right from the centre; turned a quarter counter-clockwise it points up.
    SceneObject& bar = Place("Bar", 100, 95, 80, 10);
    // Moves the pivot from the top-left corner to the middle of the left edge. The position has y
    // up, so {100, -100} puts the pivot at screen pixel (100, 100), and the bar still covers the
    // rectangle it was placed in.
    bar.rect().pivot = {0, 0.5f};
    bar.rect().anchoredPosition = {100, -100};
    bar.AddComponent<EngineHost::Image>();
    const ScreenPicture before = Frame();
    EXPECT_TRUE(Near(before.At(160, 100), Rgb(255, 255, 255))) << before.At(160, 100);
    EXPECT_TRUE(Near(before.At(100, 40), Rgb(0, 0, 0))) << before.At(100, 40);

    // The 80-long bar now runs from y = 100 up to y = 20 around x = 100, so (100, 40) becomes
    // white and (160, 100) goes black.
    bar.rect().Rotate({0, 0, 90});
    const ScreenPicture after = Frame();
    EXPECT_TRUE(Near(after.At(160, 100), Rgb(0, 0, 0))) << after.At(160, 100);
    EXPECT_TRUE(Near(after.At(100, 40), Rgb(255, 255, 255))) << after.At(100, 40);

    // A child turns with its parent about the parent's pivot.
    Panel("Tip", 70, 0, 10, 10, {1, 0, 0, 1}, &bar);
    // The tip covers the last 10 units of the bar, 70 to 80 from the pivot. After the turn that is
    // y 20 to 30, with (100, 25) at its middle.
    const ScreenPicture withChild = Frame();
    EXPECT_TRUE(Near(withChild.At(100, 25), Rgb(255, 0, 0))) << withChild.At(100, 25);
}

// One engine at a time: each orientation has its own, and no fixture holds another.
TEST(ScreenLayout, TheCanvasLaysOutInsideTheWindowInBothOrientations)
{
    struct Case {
        int width, height;
    };
    for (const Case c : {Case{1280, 720}, Case{720, 1280}}) {
        EngineHost::Engine local;
        // Declared after the engine, so it is destroyed before it in each round, the order the
        // fixture also keeps.
        PreUpdateScreen::ScreenWindow window(
            local, {.mode = PreUpdateScreen::ScreenMode::Offscreen, .width = c.width, .height = c.height});
        SceneObject& canvas = local.CreateObject("Canvas");
        canvas.AddComponent<EngineHost::CanvasScaler>().SetReferenceResolution({1280, 720});
        SceneObject& dialog = local.CreateObject("Dialog", &canvas);
        dialog.rect().sizeDelta = {1200, 600};
        dialog.AddComponent<EngineHost::Image>().SetColor({0, 0, 1, 1});
        local.Step(1.0 / 60);
        const ScreenPicture frame = window.Capture();
        ASSERT_EQ(frame.width, c.width);
        ASSERT_EQ(frame.height, c.height);
        EXPECT_EQ(EngineHost::Screen::width(), c.width);
        // The dialog fits inside the window, centred, with a margin on every side.
        int minX = c.width, maxX = -1, minY = c.height, maxY = -1;
        for (int y = 0; y < c.height; ++y) {
            for (int x = 0; x < c.width; ++x) {
                if (Near(frame.At(x, y), Rgb(0, 0, 255))) {
                    minX = std::min(minX, x), maxX = std::max(maxX, x);
                    minY = std::min(minY, y), maxY = std::max(maxY, y);
                }
            }
        }
        EXPECT_GT(minX, 0) << c.width << "x" << c.height;
        EXPECT_LT(maxX, c.width - 1) << c.width << "x" << c.height;
        EXPECT_GT(minY, 0) << c.width << "x" << c.height;
        EXPECT_LT(maxY, c.height - 1) << c.width << "x" << c.height;
        // For a centred span the first and last pixel add up to the width less one: at 1280 wide
        // with a scale of 1, the 1200-wide dialog covers 40 to 1239, and 40 + 1239 = 1279. The 2
        // allows for rounding when it is scaled.
        EXPECT_NEAR(minX + maxX, c.width - 1, 2);
        EXPECT_NEAR(minY + maxY, c.height - 1, 2);
    }
}

TEST_F(ScreenDrawing, AResizeIsTheNewScreenSize)
{
    OpenScreen(320, 180);
    // The whole rectangle is replaced by one anchored to all four sides of the root. With a zero
    // sizeDelta it has exactly the parent's size and so follows a resize, unlike the fixed
    // rectangles that Place makes.
    Panel("Full", 0, 0, 0, 0, {0, 1, 0, 1}).sceneObject().rect() = [] {
        EngineHost::RectTransform stretch;
        stretch.anchorMin = {0, 0};
        stretch.anchorMax = {1, 1};
        stretch.sizeDelta = {0, 0};
        return stretch;
    }();
    // Draws once at the old size, so that the resize meets a screen already in use.
    Frame();
    screen().Resize(640, 360);
    const ScreenPicture resized = Frame();
    ASSERT_EQ(resized.width, 640);
    EXPECT_EQ(EngineHost::Screen::width(), 640);
    EXPECT_EQ(EngineHost::Screen::height(), 360);
    // This point lies outside the former 320 × 180, so green here needs the picture and the layout
    // to have grown together.
    EXPECT_TRUE(Near(resized.At(630, 350), Rgb(0, 255, 0))) << resized.At(630, 350);
}

TEST_F(ScreenDrawing, AMovieFrameShowsInTheRawImageRectangle)
{
    TestSupport::TempDir folder;
    ASSERT_NO_THROW(TestSupport::MakeColourMovie(folder / "movie.mp4", {"0x20c040", "0xf0f020"}, 0.5));
    OpenScreen();
    SceneObject& object = Place("Movie", 40, 20, 160, 90);
    object.AddComponent<EngineHost::RawImage>();
    auto& player = object.AddComponent<EngineHost::VideoPlayer>();
    player.SetSourceKind(EngineHost::VideoSourceKind::Url);
    player.SetUrl((folder / "movie.mp4").string()); // plays by itself from its start step
    // Steps of zero time let a decoded picture arrive without moving the movie on, so waiting on a
    // slow machine does not skip the first colour. The tolerance of 20 allows for the colour
    // changes of video encoding.
    const auto showsWithin = [&](ScreenPicture::Pixel colour, int x, int y) {
        return TestSupport::WaitUntil([&] {
            engine.Step(0);
            return Near(screen().Capture().At(x, y), colour, 20);
        });
    };
    Frame();
    Frame();
    ASSERT_TRUE(player.isPlaying());
    EXPECT_TRUE(showsWithin(Rgb(32, 192, 64), 120, 65)) << screen().Capture().At(120, 65);
    EXPECT_TRUE(showsWithin(Rgb(32, 192, 64), 45, 25))
        << "near the rectangle's corner: " << screen().Capture().At(45, 25);
    EXPECT_TRUE(Near(screen().Capture().At(20, 10), Rgb(0, 0, 0))) << "outside the rectangle";
    // Moves the clock past the first colour in a single step; the wait that follows again adds no
    // time.
    engine.Step(0.6);
    EXPECT_TRUE(showsWithin(Rgb(240, 240, 32), 120, 65)) << "the second colour: " << screen().Capture().At(120, 65);
}

TEST_F(ScreenDrawing, ScreenshotsAreThePngOfTheNextFrame)
{
    TestSupport::TempDir folder;
    OpenScreen(64, 32);
    Panel("Left", 0, 0, 32, 32, {1, 0, 0, 1});
    Panel("Right", 32, 0, 32, 32, {0, 0, 1, 1});
    // Only makes the request; the file is there once the next Frame has returned.
    screen().RequestScreenshot(folder / "shot.png");
    const ScreenPicture frame = Frame();
    std::ifstream in(folder / "shot.png", std::ios::binary);
    // Braces keep this from being read as a function declaration, and the iterators copy the raw
    // bytes, which is why the file is opened as binary.
    const std::vector<std::uint8_t> png{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    Texture2D decoded(1, 1);
    ASSERT_TRUE(decoded.LoadImage(png));
    ASSERT_EQ(decoded.width(), 64);
    ASSERT_EQ(decoded.height(), 32);
    // PNG loses nothing, so the decoded bytes must equal the captured ones exactly, including
    // alpha and row order.
    EXPECT_EQ(decoded.pixels(), frame.rgba);
    EXPECT_EQ(frame.At(5, 5), Rgb(255, 0, 0));
    EXPECT_EQ(frame.At(40, 5), Rgb(0, 0, 255));

    // Asked once, written once.
    std::filesystem::remove(folder / "shot.png");
    Frame();
    EXPECT_FALSE(std::filesystem::exists(folder / "shot.png"));
}

} // namespace
} // namespace ScreenTests
