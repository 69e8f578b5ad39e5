#pragma once

#include "engine/Component.h"
#include "engine/SceneObject.h"

#include <functional>
#include <vector>

namespace EngineHost {

// A clickable UI element. Handlers attached by the scene stay; handlers added at run time can
// all be removed at once.
class Button : public Component {
public:
    using Handler = std::function<void()>;

    void AddSceneHandler(Handler handler) { m_sceneHandlers.push_back(std::move(handler)); }
    void AddClickHandler(Handler handler) { m_runtimeHandlers.push_back(std::move(handler)); }
    void RemoveAllClickHandlers() { m_runtimeHandlers.clear(); }
    std::size_t clickHandlerCount() const { return m_runtimeHandlers.size(); }

    // What a press does: the scene's handlers, then the run-time ones. For tests and hosts.
    // A button that is not shown (its object not active in the hierarchy) takes no press.
    void Click()
    {
        const SceneObject* object = sceneObjectIfPresent();
        if (IsDestroyed() || !object || object->IsDestroyed() || !object->activeInHierarchy())
            return;
        const auto scene = m_sceneHandlers;
        const auto runtime = m_runtimeHandlers;
        for (const auto& handler : scene)
            handler();
        for (const auto& handler : runtime)
            handler();
    }

private:
    std::vector<Handler> m_sceneHandlers;
    std::vector<Handler> m_runtimeHandlers;
};

} // namespace EngineHost
