#pragma once

#include "engine/Component.h"
#include "engine/Math.h"
#include "engine/ui/PictureFit.h"
#include "engine/Sprite.h"

#include <memory>

namespace EngineHost {

// A UI element that shows a sprite.
class Image : public Component {
public:
    const std::shared_ptr<Sprite>& sprite() const { return m_sprite; }
    void SetSprite(std::shared_ptr<Sprite> sprite) { m_sprite = std::move(sprite); }
    const Color& color() const { return m_color; }
    void SetColor(const Color& color) { m_color = color; }
    PictureFit fit() const { return m_fit; }
    void SetFit(PictureFit fit) { m_fit = fit; }
    // Resizes the layout rectangle to the sprite's size in pixels.
    void SetNativeSize()
    {
        if (m_sprite)
            sceneObject().rect().sizeDelta = {m_sprite->rect().width, m_sprite->rect().height};
    }

private:
    std::shared_ptr<Sprite> m_sprite;
    Color m_color;
    PictureFit m_fit = PictureFit::Stretch;
};

} // namespace EngineHost
