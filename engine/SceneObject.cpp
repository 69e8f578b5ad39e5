#include "engine/SceneObject.h"

#include "engine/Contained.h"
#include "engine/Engine.h"
#include "engine/MainThread.h"

#include <algorithm>

namespace EngineHost {

SceneObject::SceneObject(Engine& engine, std::string name)
    : m_engine(&engine)
    , m_name(std::move(name))
{
}

SceneObject::~SceneObject() = default;

Engine& SceneObject::engine() const
{
    if (!m_engine)
        throw ObjectGoneError("the engine of scene object \"" + m_name + "\" has ended");
    return *m_engine;
}

bool SceneObject::activeInHierarchy() const
{
    for (const SceneObject* object = this; object; object = object->m_parent) {
        if (!object->m_active)
            return false;
    }
    return true;
}

bool SceneObject::IsAncestorOrSelf(const SceneObject* other) const
{
    for (const SceneObject* object = other; object; object = object->m_parent) {
        if (object == this)
            return true;
    }
    return false;
}

void SceneObject::SetParent(SceneObject* parent)
{
    AssertMainThread();
    if (parent == m_parent)
        return;
    if (parent) {
        if (IsAncestorOrSelf(parent))
            throw std::invalid_argument("scene object \"" + m_name + "\" cannot be put under itself or its own child \""
                                        + parent->m_name + "\"");
        if (parent->IsDestroyed() || parent->m_engine != m_engine)
            throw std::invalid_argument("scene object \"" + parent->m_name + "\" cannot take \"" + m_name
                                        + "\" as a child: it is destroyed or in another engine");
    }
    if (m_parent)
        std::erase(m_parent->m_children, this);
    m_parent = parent;
    if (parent)
        parent->m_children.push_back(this);
}

void SceneObject::AttachComponent(std::shared_ptr<Component> component)
{
    AssertMainThread();
    component->m_object = std::static_pointer_cast<SceneObject>(shared_from_this());
    m_components.push_back(component);
    if (IsDestroyed()) {
        // Added by a destruction step: it would never get its own.
        component->MarkDestroyed();
        return;
    }
    Engine& owner = engine();
    if (owner.DefersCreationSteps())
        owner.DeferCreationStep(std::move(component));
    else
        Engine::RunCreationStep(*component);
}

void SceneObject::Destroy()
{
    m_destroyPending = true;
    for (SceneObject* child : m_children)
        child->Destroy();
}

void SceneObject::DestroyNow()
{
    if (IsDestroyed())
        return;
    MarkDestroyed();
    TaskScheduler& tasks = engine().tasks();
    const auto components = m_components;
    for (const auto& component : components) {
        tasks.StopAll(component.get());
        if (component->m_awoken)
            RunContained([&] { component->OnDestroy(); }, [&] { return ComponentOrigin("OnDestroy", component.get()); });
        tasks.StopAll(component.get());
        component->MarkDestroyed();
    }
    const auto children = m_children;
    for (SceneObject* child : children)
        child->DestroyNow();
    m_children.clear();
    if (m_parent)
        std::erase(m_parent->m_children, this);
    m_parent = nullptr;
}

} // namespace EngineHost
