#pragma once

#include "engine/Component.h"

namespace EngineHost {

// Scales a canvas to the screen. 0 matches the reference width, 1 the reference height.
class CanvasScaler : public Component {
public:
    float matchWidthOrHeight() const { return m_match; }
    void SetMatchWidthOrHeight(float match) { m_match = match; }

private:
    float m_match = 0;
};

} // namespace EngineHost
