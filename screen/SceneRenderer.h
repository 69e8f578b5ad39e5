#pragma once

#include "engine/Engine.h"
#include "engine/Math.h"
#include "screen/SceneWalk.h"
#include "screen/TextPictures.h"
#include "screen/TextureUploads.h"
#include "screen/TintedTextures.h"
#include "screen/TranslucentFills.h"

#include <string>

struct SDL_Renderer;
struct SDL_Texture;

namespace PreUpdateScreen {

// The part of a picture `pictureWidth` x `pictureHeight` pixels (its `area`, in texture
// coordinates) that covers `rect` keeping the picture's shape, centred: the sides or the top and
// bottom that overhang are cut.
EngineHost::Rect CoverArea(
    const EngineHost::Rect& area, float pictureWidth, float pictureHeight, const EngineHost::ScreenRect& rect);

// Draws the engine's scene graph with an SDL renderer: images (their sprite, or a plain panel
// of their colour when they have none), raw images, texts and, through their images, buttons;
// colours and alpha blend, rotations turn, in draw order. Main thread.
class SceneRenderer {
public:
    // Throws ScreenError when the font does not open.
    // `targetFormat`: the pixel format of what the renderer draws into.
    SceneRenderer(SDL_Renderer* renderer, const std::string& fontFile, std::uint32_t targetFormat);

    // Clears the output to black and draws the scene for an output of that size.
    void Draw(EngineHost::Engine& engine, int width, int height);

    const TextureUploads& uploads() const { return m_uploads; }

private:
    void DrawObject(const EngineHost::SceneObject& object, const Placement& placement);
    // Draws the area of an engine texture, tinted.
    void DrawTexture(const std::shared_ptr<EngineHost::Texture2D>& texture, const ShownQuad& quad,
        const EngineHost::Color& color, const EngineHost::Rect& textureArea);
    // What the texture's pixels (or the plain colour) are before the tint: opaque ones need no
    // blending.
    enum class Opacity { Opaque, Translucent };
    static Opacity OpacityOf(bool opaque) { return opaque ? Opacity::Opaque : Opacity::Translucent; }
    // `textureArea` in texture coordinates (0 to 1, origin top-left).
    void DrawQuad(SDL_Texture* texture, const ShownQuad& quad, const EngineHost::Color& color,
        const EngineHost::Rect& textureArea, Opacity opacity);

    SDL_Renderer* m_renderer;
    TextureUploads m_uploads;
    TextPictures m_texts;
    TintedTextures m_tinted;
    TranslucentFills m_fills;
};

} // namespace PreUpdateScreen
