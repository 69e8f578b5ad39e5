#pragma once

#include "engine/Engine.h"
#include "engine/Math.h"
#include "engine/ui/Image.h"
#include "screen/ScreenWindow.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>

namespace PreUpdateScreen {

// Found by argument lookup when a test prints a pixel.
inline std::ostream& operator<<(std::ostream& out, const ScreenPicture::Pixel& pixel)
{
    return out << "rgba(" << int(pixel.r) << ", " << int(pixel.g) << ", " << int(pixel.b) << ", " << int(pixel.a)
               << ")";
}

} // namespace PreUpdateScreen

namespace ScreenTests {

using EngineHost::Color;
using EngineHost::SceneObject;
using PreUpdateScreen::ScreenPicture;

// Whether two pixels differ by at most `tolerance` in red, green and blue.
inline bool Near(const ScreenPicture::Pixel& actual, const ScreenPicture::Pixel& expected, int tolerance = 3)
{
    return std::abs(actual.r - expected.r) <= tolerance && std::abs(actual.g - expected.g) <= tolerance &&
        std::abs(actual.b - expected.b) <= tolerance;
}

inline ScreenPicture::Pixel Rgb(int r, int g, int b)
{
    return {static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g), static_cast<std::uint8_t>(b), 255};
}

// Pixels in [x, x + width) × [y, y + height) that differ from `background` by more than 40.
inline int PixelsUnlike(
    const ScreenPicture& picture, int x, int y, int width, int height, ScreenPicture::Pixel background)
{
    int count = 0;
    for (int row = y; row < y + height; ++row) {
        for (int column = x; column < x + width; ++column) {
            if (!Near(picture.At(column, row), background, 40))
                ++count;
        }
    }
    return count;
}

// An engine on the manual clock with an offscreen screen, and a root object that covers the
// screen at one pixel per unit, so that test objects are placed in screen pixels.
class ScreenFixture : public ::testing::Test {
protected:
    void OpenScreen(int width = 320, int height = 180)
    {
        m_screen = std::make_unique<PreUpdateScreen::ScreenWindow>(engine,
            PreUpdateScreen::ScreenOptions{
                .mode = PreUpdateScreen::ScreenMode::Offscreen, .width = width, .height = height});
    }

    void TearDown() override { m_screen.reset(); }

    PreUpdateScreen::ScreenWindow& screen() { return *m_screen; }

    SceneObject& Root()
    {
        if (!m_root) {
            m_root = &engine.CreateObject("Screen");
            m_root->rect().anchorMin = {0, 0};
            m_root->rect().anchorMax = {1, 1};
            m_root->rect().sizeDelta = {0, 0};
        }
        return *m_root;
    }

    // An object at (x, y) from its parent's top-left corner, `width` × `height`, y down.
    SceneObject& Place(
        const std::string& name, float x, float y, float width, float height, SceneObject* parent = nullptr)
    {
        SceneObject& object = engine.CreateObject(name, parent ? parent : &Root());
        object.rect().anchorMin = {0, 1};
        object.rect().anchorMax = {0, 1};
        object.rect().pivot = {0, 1};
        object.rect().anchoredPosition = {x, -y};
        object.rect().sizeDelta = {width, height};
        return object;
    }

    EngineHost::Image& Panel(const std::string& name, float x, float y, float width, float height, Color color,
        SceneObject* parent = nullptr)
    {
        auto& image = Place(name, x, y, width, height, parent).AddComponent<EngineHost::Image>();
        image.SetColor(color);
        return image;
    }

    ScreenPicture Frame()
    {
        engine.Step(1.0 / 60);
        return m_screen->Capture();
    }

    EngineHost::Engine engine;

private:
    // Ends before the engine: it removes its callbacks from it.
    std::unique_ptr<PreUpdateScreen::ScreenWindow> m_screen;
    SceneObject* m_root = nullptr;
};

} // namespace ScreenTests
