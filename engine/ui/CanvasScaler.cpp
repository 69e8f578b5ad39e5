/*
 * Turns a screen size into one scale factor by interpolating between the log2 of the width and
 * height ratios.
 */
#include "engine/ui/CanvasScaler.h"

#include <cmath>

namespace EngineHost {

float CanvasScaler::ScaleFactor(int screenWidth, int screenHeight) const
{
    // A zero or negative size has no usable ratio or logarithm, so the scale stays 1.
    if (m_reference.x <= 0 || m_reference.y <= 0 || screenWidth <= 0 || screenHeight <= 0)
        return 1;
    const float widthLog = std::log2(static_cast<float>(screenWidth) / m_reference.x);
    const float heightLog = std::log2(static_cast<float>(screenHeight) / m_reference.y);
    // With reference 1920x1080, screen 3840x1080 and match 0.5, the logs are 1 and 0, giving
    // 2^0.5, about 1.41.
    return std::exp2(widthLog + (heightLog - widthLog) * m_match);
}

} // namespace EngineHost
