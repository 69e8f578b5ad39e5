#pragma once

#include "engine/Component.h"

namespace Tessera::Component {

// Turns its object in steps about the forward axis: a spinner that ticks rather than glides.
class RotateAnim : public EngineHost::Component {
public:
    float DelayTime = 0; // seconds between two steps; set by the scene
    float FrameAngle = 0; // degrees of one step; set by the scene
    float m_Time = 0; // seconds since the last step

protected:
    void Update() override;
};

} // namespace Tessera::Component
