/*
 * On waking, finds the canvas scaler and picks its match once: 1920x1080 equals the limit and
 * gives 0, 2400x1080 (about 2.22) gives 1.
 */
#include "views/CanvasMathSize.h"

#include "engine/Device.h"
#include "engine/SceneObject.h"

namespace Tessera::Component {

void CanvasMathSize::Awake()
{
    canvasScaler = sceneObject().RequireComponent<EngineHost::CanvasScaler>();
    const float ratio =
        static_cast<float>(EngineHost::Screen::width()) / static_cast<float>(EngineHost::Screen::height());
    canvasScaler->SetMatchWidthOrHeight(ratio > WidestScaledByWidth ? 1.0f : 0.0f);
}

} // namespace Tessera::Component
