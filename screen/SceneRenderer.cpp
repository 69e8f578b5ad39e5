#include "screen/SceneRenderer.h"

#include "engine/ui/Image.h"
#include "engine/ui/RawImage.h"
#include "engine/ui/Text.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <cmath>

namespace PreUpdateScreen {

using namespace EngineHost;

namespace {

// Text size in canvas units; the canvas scale turns it into pixels.
constexpr float kTextUnits = 26;
// The whole of a texture, in texture coordinates (origin top-left).
constexpr Rect kWholeTexture{0, 0, 1, 1};

Uint8 Channel(float value)
{
    return static_cast<Uint8>(std::lround(std::clamp(value, 0.0f, 1.0f) * 255.0f));
}

// The part of the sprite's texture it shows, in texture coordinates. Sprite rectangles count
// rows from the bottom of the picture, as the layout does; the texture's rows run from the top.
Rect SpriteArea(const Sprite& sprite)
{
    const Texture2D& texture = *sprite.texture();
    const auto width = static_cast<float>(texture.width());
    const auto height = static_cast<float>(texture.height());
    const Rect& rect = sprite.rect();
    return {rect.x / width, 1 - (rect.y + rect.height) / height, rect.width / width, rect.height / height};
}

} // namespace

SceneRenderer::SceneRenderer(SDL_Renderer* renderer, const std::string& fontFile)
    : m_renderer(renderer)
    , m_uploads(renderer)
    , m_texts(renderer, fontFile)
{
}

void SceneRenderer::Draw(Engine& engine, int width, int height)
{
    SDL_SetRenderDrawBlendMode(m_renderer, SDL_BLENDMODE_BLEND);
    SDL_SetRenderDrawColor(m_renderer, 0, 0, 0, 255);
    SDL_RenderClear(m_renderer);
    ForEachShownObject(engine, width, height,
                       [this](const SceneObject& object, const Placement& placement) { DrawObject(object, placement); });
    m_uploads.EndFrame();
    m_texts.EndFrame();
}

void SceneRenderer::DrawObject(const SceneObject& object, const Placement& placement)
{
    if (const auto* image = object.GetComponent<Image>()) {
        const auto& sprite = image->sprite();
        SDL_Texture* texture = sprite ? m_uploads.Current(sprite->texture()) : nullptr;
        DrawQuad(texture, QuadOf(placement.rect, placement.transform), image->color(),
                 texture ? SpriteArea(*sprite) : kWholeTexture);
    }
    if (const auto* raw = object.GetComponent<RawImage>()) {
        // A raw image without a texture has nothing to show (a movie before its first frame).
        if (SDL_Texture* texture = m_uploads.Current(raw->texture()))
            DrawQuad(texture, QuadOf(placement.rect, placement.transform), raw->color(), kWholeTexture);
    }
    if (const auto* text = object.GetComponent<Text>(); text && !text->text().empty()) {
        const ScreenRect& rect = placement.rect;
        const int size = static_cast<int>(std::lround(std::min(kTextUnits * placement.canvasScale, rect.height)));
        const TextPicture& picture = m_texts.Picture(text->text(), size, static_cast<int>(rect.width));
        if (picture.texture) {
            // Centred in its rectangle.
            const auto shownWidth = static_cast<float>(picture.width);
            const auto shownHeight = static_cast<float>(picture.height);
            const ScreenRect area{rect.x + (rect.width - shownWidth) / 2, rect.y + (rect.height - shownHeight) / 2, shownWidth,
                                  shownHeight};
            DrawQuad(picture.texture, QuadOf(area, placement.transform), Color{}, kWholeTexture);
        }
    }
}

void SceneRenderer::DrawQuad(SDL_Texture* texture, const ShownQuad& quad, const Color& color, const Rect& area)
{
    const SDL_Color tint{Channel(color.r), Channel(color.g), Channel(color.b), Channel(color.a)};
    if (tint.a == 0)
        return;
    const SDL_FPoint corners[4] = {{area.x, area.y},
                                   {area.x + area.width, area.y},
                                   {area.x + area.width, area.y + area.height},
                                   {area.x, area.y + area.height}};
    SDL_Vertex vertices[4];
    for (int i = 0; i < 4; ++i)
        vertices[i] = SDL_Vertex{{quad.corners[i].x, quad.corners[i].y}, tint, corners[i]};
    static constexpr int kTriangles[6] = {0, 1, 2, 0, 2, 3};
    SDL_RenderGeometry(m_renderer, texture, vertices, 4, kTriangles, 6);
}

} // namespace PreUpdateScreen
