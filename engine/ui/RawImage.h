/*
 * Keeps a shared texture with its colour and fit as plain state; setters only store. The video
 * player assigns its frame texture here once and then refills that same object, so new pictures
 * arrive without another SetTexture call.
 */
#pragma once

#include "engine/Component.h"
#include "engine/Math.h"
#include "engine/ui/PictureFit.h"
#include "engine/Texture.h"

#include <memory>

namespace EngineHost {

// A UI element that shows a texture as it is.
class RawImage : public Component {
public:
    const std::shared_ptr<Texture2D>& texture() const { return m_texture; }
    void SetTexture(std::shared_ptr<Texture2D> texture) { m_texture = std::move(texture); }
    const Color& color() const { return m_color; }
    void SetColor(const Color& color) { m_color = color; }
    PictureFit fit() const { return m_fit; }
    void SetFit(PictureFit fit) { m_fit = fit; }

private:
    std::shared_ptr<Texture2D> m_texture;
    Color m_color;
    PictureFit m_fit = PictureFit::Stretch;
};

} // namespace EngineHost
