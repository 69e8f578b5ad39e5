/*
 * Builds sprites, turning the normalised pivot into pixels: 0.5 across a rectangle 64 wide is
 * stored as 32.
 */
#include "engine/Sprite.h"

namespace EngineHost {

std::shared_ptr<Sprite> Sprite::Create(std::shared_ptr<Texture2D> texture, Rect rect, Vector2 pivot)
{
    auto sprite = std::make_shared<Sprite>();
    sprite->m_texture = std::move(texture);
    sprite->m_rect = rect;
    sprite->m_pivotPixels = {pivot.x * rect.width, pivot.y * rect.height};
    return sprite;
}

} // namespace EngineHost
