#pragma once

#include "engine/Math.h"
#include "engine/Texture.h"

#include <memory>

namespace EngineHost {

// A drawable picture: a rectangle of a texture and a pivot point.
class Sprite {
public:
    // `pivot` is normalised (0 to 1 per axis) within `rect`.
    static std::shared_ptr<Sprite> Create(std::shared_ptr<Texture2D> texture, Rect rect, Vector2 pivot);

    const std::shared_ptr<Texture2D>& texture() const { return m_texture; }
    // The rectangle in pixels.
    const Rect& rect() const { return m_rect; }
    // The pivot in pixels, relative to the rectangle's corner.
    Vector2 pivot() const { return m_pivotPixels; }

private:
    std::shared_ptr<Texture2D> m_texture;
    Rect m_rect;
    Vector2 m_pivotPixels;
};

} // namespace EngineHost
