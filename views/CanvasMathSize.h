#pragma once

#include "engine/Component.h"
#include "engine/Ref.h"
#include "engine/ui/CanvasScaler.h"

namespace Tessera::Component {

// Scales the interface by the height on screens wider than 16:9 and by the width otherwise,
// so that nothing of the reference layout is cut off. Decided once, at creation.
class CanvasMathSize : public EngineHost::Component {
public:
    // The scaler on the same scene object, found at creation.
    EngineHost::Ref<EngineHost::CanvasScaler> canvasScaler;

    // The widest aspect ratio that still scales by the width.
    static constexpr float WidestScaledByWidth = 1.7777778f;

protected:
    // Throws MissingComponentError when the object carries no canvas scaler.
    void Awake() override;
};

} // namespace Tessera::Component
