#pragma once

#include "engine/Component.h"
#include "engine/Math.h"

namespace EngineHost {

// Scales a canvas to the screen: the layout is made for `referenceResolution`, and the screen
// shows it scaled by a factor between the width ratio (match 0) and the height ratio (match 1),
// blended on a logarithmic scale. The object carrying it is the canvas: it covers the screen.
class CanvasScaler : public Component {
public:
    float matchWidthOrHeight() const { return m_match; }
    void SetMatchWidthOrHeight(float match) { m_match = match; }
    const Vector2& referenceResolution() const { return m_reference; }
    void SetReferenceResolution(const Vector2& reference) { m_reference = reference; }

    // Screen pixels per canvas unit on a screen of that size.
    float ScaleFactor(int screenWidth, int screenHeight) const;

private:
    float m_match = 0;
    Vector2 m_reference{1920, 1080};
};

} // namespace EngineHost
