/*
 * Marks the scene object on waking to survive scene loads, but only while the application is
 * playing.
 */
#include "views/DontDestroyOnLoad.h"

#include "engine/Engine.h"
#include "engine/SceneObject.h"

namespace Tessera::Component {

void DontDestroyOnLoad::Awake()
{
    if (EngineHost::Application::isPlaying())
        sceneObject().MarkDontDestroyOnLoad();
}

} // namespace Tessera::Component
