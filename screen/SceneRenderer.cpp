/*
 * Walks the shown objects and turns their pictures, panels and texts into quads for an SDL
 * renderer. `DrawObject` works out which part of a texture goes where, `DrawTexture` picks the
 * uploaded or the tinted SDL texture, and `DrawQuad` does the drawing: rectangle calls for upright
 * quads, two triangles for the others. Texture areas travel as fractions of the texture and become
 * pixels only in the rectangle copy. The upload, text, tint and fill helpers serve the whole frame
 * and are told when it is over.
 */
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

// Clamped before the cast, as a value outside 0 to 255 would not fit the byte; 0.5 gives 127.5,
// rounded to 128.
Uint8 Channel(float value) { return static_cast<Uint8>(std::lround(std::clamp(value, 0.0f, 1.0f) * 255.0f)); }

// The part of the sprite's texture it shows, in texture coordinates. Sprite rectangles count
// rows from the bottom of the picture, as the layout does; the texture's rows run from the top.
Rect SpriteArea(const Sprite& sprite)
{
    // The sprite must have a texture. In one 100 rows high, a rectangle with y 0 and height 25 is
    // the bottom quarter, so its area starts at 1 - 25/100 = 0.75.
    const Texture2D& texture = *sprite.texture();
    const auto width = static_cast<float>(texture.width());
    const auto height = static_cast<float>(texture.height());
    const Rect& rect = sprite.rect();
    return {rect.x / width, 1 - (rect.y + rect.height) / height, rect.width / width, rect.height / height};
}

} // namespace

Rect CoverArea(const Rect& area, float pictureWidth, float pictureHeight, const ScreenRect& rect)
{
    const float shownWidth = area.width * pictureWidth;
    const float shownHeight = area.height * pictureHeight;
    // An empty picture or rectangle has no shape to compare and would divide by zero below; the
    // area stays uncut.
    if (shownWidth <= 0 || shownHeight <= 0 || rect.width <= 0 || rect.height <= 0)
        return area;
    const float pictureShape = shownWidth / shownHeight;
    const float rectShape = rect.width / rect.height;
    Rect covered = area;
    if (pictureShape > rectShape) {
        // A 200x100 picture in a square rectangle has shapes 2 and 1: half the width is kept, so a
        // whole-texture area becomes x 0.25, width 0.5.
        const float kept = rectShape / pictureShape; // of the width
        covered.x += area.width * (1 - kept) / 2;
        covered.width *= kept;
    } else {
        const float kept = pictureShape / rectShape; // of the height
        covered.y += area.height * (1 - kept) / 2;
        covered.height *= kept;
    }
    return covered;
}

SceneRenderer::SceneRenderer(SDL_Renderer* renderer, const std::string& fontFile, std::uint32_t targetFormat)
    : m_renderer(renderer)
    , m_uploads(renderer)
    , m_texts(renderer, fontFile)
    , m_tinted(renderer)
    , m_fills(renderer, targetFormat)
{
}

void SceneRenderer::Draw(Engine& engine, int width, int height)
{
    SDL_SetRenderDrawColor(m_renderer, 0, 0, 0, 255);
    SDL_RenderClear(m_renderer);
    ForEachShownObject(engine, width, height,
        [this](const SceneObject& object, const Placement& placement) { DrawObject(object, placement); });
    // Comes after the walk, since textures handed out by the helpers are in use until the last
    // object is drawn.
    m_uploads.EndFrame();
    m_texts.EndFrame();
    m_tinted.EndFrame();
    m_fills.EndFrame();
}

void SceneRenderer::DrawObject(const SceneObject& object, const Placement& placement)
{
    // The three checks are independent: an object with several of these components gets its image
    // first, then the raw image, and its text on top. An image without a sprite or texture becomes
    // a plain panel.
    if (const auto* image = object.GetComponent<Image>()) {
        const auto& sprite = image->sprite();
        if (sprite && sprite->texture()) {
            Rect area = SpriteArea(*sprite);
            if (image->fit() == PictureFit::Cover)
                area = CoverArea(area, static_cast<float>(sprite->texture()->width()),
                    static_cast<float>(sprite->texture()->height()), placement.rect);
            DrawTexture(sprite->texture(), QuadOf(placement.rect, placement.transform), image->color(), area);
        } else
            DrawQuad(
                nullptr, QuadOf(placement.rect, placement.transform), image->color(), kWholeTexture, Opacity::Opaque);
    }
    if (const auto* raw = object.GetComponent<RawImage>()) {
        // A raw image without a texture has nothing to show (a movie before its first frame).
        if (raw->texture()) {
            const Rect area = raw->fit() == PictureFit::Cover
                ? CoverArea(kWholeTexture, static_cast<float>(raw->texture()->width()),
                      static_cast<float>(raw->texture()->height()), placement.rect)
                : kWholeTexture;
            DrawTexture(raw->texture(), QuadOf(placement.rect, placement.transform), raw->color(), area);
        }
    }
    if (const auto* text = object.GetComponent<Text>(); text && !text->text().empty()) {
        const ScreenRect& rect = placement.rect;
        // The text shrinks to fit a low rectangle: at canvas scale 1.5 the size is 39 pixels, but
        // 30 in a rectangle 30 high.
        const int size = static_cast<int>(std::lround(std::min(kTextUnits * placement.canvasScale, rect.height)));
        const TextPicture& picture = m_texts.Picture(text->text(), size, static_cast<int>(rect.width));
        if (picture.texture) {
            // Centred in its rectangle, on whole pixels so that glyphs stay sharp.
            const auto shownWidth = static_cast<float>(picture.width);
            const auto shownHeight = static_cast<float>(picture.height);
            const ScreenRect area{std::round(rect.x + (rect.width - shownWidth) / 2),
                std::round(rect.y + (rect.height - shownHeight) / 2), shownWidth, shownHeight};
            DrawQuad(picture.texture, QuadOf(area, placement.transform), Color{}, kWholeTexture, Opacity::Translucent);
        }
    }
}

void SceneRenderer::DrawTexture(
    const std::shared_ptr<Texture2D>& texture, const ShownQuad& quad, const Color& color, const Rect& area)
{
    const UploadedTexture* uploaded = m_uploads.Current(texture);
    if (!uploaded)
        return;
    const SDL_Color tint{Channel(color.r), Channel(color.g), Channel(color.b), Channel(color.a)};
    const bool white = tint.r == 255 && tint.g == 255 && tint.b == 255;
    // A white tint leaves the pixels as they are, so no tinted copy is needed. A fully transparent
    // one goes the same way, because `DrawQuad` drops it before a copy would be made for nothing.
    if (white || tint.a == 0) {
        DrawQuad(uploaded->texture, quad, color, area, OpacityOf(uploaded->opaque));
        return;
    }
    // The copy already holds the colour, at full alpha; drawing it in white with only the original
    // alpha keeps the tint from being applied twice.
    if (SDL_Texture* tinted = m_tinted.Tinted(texture, {tint.r, tint.g, tint.b, 255}))
        DrawQuad(tinted, quad, {1, 1, 1, color.a}, area, OpacityOf(uploaded->opaque));
}

void SceneRenderer::DrawQuad(
    SDL_Texture* texture, const ShownQuad& quad, const Color& color, const Rect& area, Opacity opacity)
{
    const SDL_Color tint{Channel(color.r), Channel(color.g), Channel(color.b), Channel(color.a)};
    if (tint.a == 0)
        return;
    // Blending can be left out only when both the pixels and the tint are opaque.
    const bool blend = opacity == Opacity::Translucent || tint.a < 255;
    const ScreenPoint* corner = quad.corners;
    // Corners run top-left, top-right, bottom-right, bottom-left. The equalities hold for an
    // unturned quad; the two order checks also send mirrored or half-turned quads to the
    // triangles, since a plain rectangle copy would lose the turn. The comparison is exact, so
    // even a slight rotation takes that path.
    const bool upright = corner[0].y == corner[1].y && corner[2].y == corner[3].y && corner[0].x == corner[3].x &&
        corner[1].x == corner[2].x && corner[1].x >= corner[0].x && corner[3].y >= corner[0].y;
    if (upright) {
        // The renderer's own rectangle copies and fills: far cheaper than triangles in software.
        const SDL_FRect target{corner[0].x, corner[0].y, corner[1].x - corner[0].x, corner[3].y - corner[0].y};
        if (!texture) {
            // When `Fill` returns false, the renderer's own blended fill below does the work;
            // opaque panels go straight there.
            if (tint.a < 255 && m_fills.Fill(target, tint))
                return;
            SDL_SetRenderDrawBlendMode(m_renderer, blend ? SDL_BLENDMODE_BLEND : SDL_BLENDMODE_NONE);
            SDL_SetRenderDrawColor(m_renderer, tint.r, tint.g, tint.b, tint.a);
            SDL_RenderFillRectF(m_renderer, &target);
            return;
        }
        int width = 0;
        int height = 0;
        SDL_QueryTexture(texture, nullptr, nullptr, &width, &height);
        // SDL takes the source in whole pixels: x 0.25 of a texture 200 wide is column 50.
        const SDL_Rect source{static_cast<int>(std::lround(area.x * static_cast<float>(width))),
            static_cast<int>(std::lround(area.y * static_cast<float>(height))),
            static_cast<int>(std::lround(area.width * static_cast<float>(width))),
            static_cast<int>(std::lround(area.height * static_cast<float>(height)))};
        // SDL keeps these settings on the texture, so they are set before each copy; otherwise the
        // tint of an earlier draw would carry over.
        SDL_SetTextureBlendMode(texture, blend ? SDL_BLENDMODE_BLEND : SDL_BLENDMODE_NONE);
        SDL_SetTextureColorMod(texture, tint.r, tint.g, tint.b);
        SDL_SetTextureAlphaMod(texture, tint.a);
        SDL_RenderCopyF(m_renderer, texture, &source, &target);
        return;
    }
    // Texture corners in the same order as the quad's, so that index `i` pairs them below.
    const SDL_FPoint corners[4] = {{area.x, area.y}, {area.x + area.width, area.y},
        {area.x + area.width, area.y + area.height}, {area.x, area.y + area.height}};
    SDL_Vertex vertices[4];
    for (int i = 0; i < 4; ++i)
        vertices[i] = SDL_Vertex{{quad.corners[i].x, quad.corners[i].y}, tint, corners[i]};
    // Both triangles share the diagonal from corner 0 to corner 2.
    static constexpr int kTriangles[6] = {0, 1, 2, 0, 2, 3};
    // SDL blends textured triangles by the texture's mode and plain ones by the renderer's, so
    // both are set. Opaque quads blend here too.
    if (texture)
        SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_BLEND);
    SDL_SetRenderDrawBlendMode(m_renderer, SDL_BLENDMODE_BLEND);
    SDL_RenderGeometry(m_renderer, texture, vertices, 4, kTriangles, 6);
}

} // namespace PreUpdateScreen
