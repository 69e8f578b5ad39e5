#include "engine/SceneObject.h"

#include "engine/Engine.h"
#include "engine/Log.h"
#include "engine/MainThread.h"

namespace EngineHost {

SceneObject::SceneObject(Engine& engine, std::string name)
    : m_engine(engine)
    , m_name(std::move(name))
{
}

SceneObject::~SceneObject() = default;

void SceneObject::AttachComponent(std::shared_ptr<Component> component)
{
    AssertMainThread();
    component->m_object = this;
    m_components.push_back(component);
    component->Awake();
}

void SceneObject::Destroy() { m_destroyPending = true; }

void SceneObject::DestroyNow()
{
    if (IsDestroyed())
        return;
    MarkDestroyed();
    const auto components = m_components;
    for (const auto& component : components) {
        m_engine.tasks().StopAll(component.get());
        component->OnDestroy();
        m_engine.tasks().StopAll(component.get());
        component->MarkDestroyed();
    }
}

} // namespace EngineHost
