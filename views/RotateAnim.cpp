#include "views/RotateAnim.h"

#include "engine/Engine.h"
#include "engine/SceneObject.h"

namespace Tessera::Component {

void RotateAnim::Update()
{
    m_Time += EngineHost::Time::deltaTime();
    if (m_Time > DelayTime) {
        // The time past DelayTime is dropped, so a slow frame never causes a double step.
        m_Time = 0;
        sceneObject().rect().Rotate({0, 0, FrameAngle});
    }
}

} // namespace Tessera::Component
