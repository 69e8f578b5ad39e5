#pragma once

#include "engine/Component.h"
#include "engine/RectTransform.h"
#include "engine/Ref.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace EngineHost {

class Engine;

// An object of the scene graph: a name, an active flag, a layout rectangle and components.
// Owned by the engine; created with Engine::CreateObject.
class SceneObject : public EngineObject {
public:
    SceneObject(Engine& engine, std::string name);
    ~SceneObject() override;

    const std::string& name() const { return m_name; }
    Engine& engine() const { return m_engine; }

    // The object's own active flag (not its parents'). Inactive objects get no Start or Update.
    bool activeSelf() const { return m_active; }
    void SetActive(bool active) { m_active = active; }

    RectTransform& rect() { return m_rect; }
    const RectTransform& rect() const { return m_rect; }

    // Creates the component and runs its creation step at once.
    template <class T, class... Args>
    T& AddComponent(Args&&... args);
    template <class T>
    T* GetComponent() const;
    // Like GetComponent, but a missing component is an error, as engines raise it.
    template <class T>
    T& RequireComponent() const;

    // Marks the object for destruction at the end of the frame.
    void Destroy();
    // Objects marked so survive a scene switch.
    void MarkDontDestroyOnLoad() { m_keepOnSceneSwitch = true; }
    bool keepOnSceneSwitch() const { return m_keepOnSceneSwitch; }
    bool destroyPending() const { return m_destroyPending; }

private:
    friend class Engine;
    void AttachComponent(std::shared_ptr<Component> component);
    // Runs the destruction steps and marks everything destroyed.
    void DestroyNow();

    Engine& m_engine;
    std::string m_name;
    bool m_active = true;
    bool m_keepOnSceneSwitch = false;
    bool m_destroyPending = false;
    RectTransform m_rect;
    std::vector<std::shared_ptr<Component>> m_components;
};

class MissingComponentError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

template <class T, class... Args>
T& SceneObject::AddComponent(Args&&... args)
{
    auto component = std::make_shared<T>(std::forward<Args>(args)...);
    T& result = *component;
    AttachComponent(std::move(component));
    return result;
}

template <class T>
T* SceneObject::GetComponent() const
{
    for (const auto& component : m_components) {
        if (auto* typed = dynamic_cast<T*>(component.get()); typed && !component->IsDestroyed())
            return typed;
    }
    return nullptr;
}

template <class T>
T& SceneObject::RequireComponent() const
{
    if (T* component = GetComponent<T>())
        return *component;
    throw MissingComponentError("There is no required component attached to the scene object \"" + m_name + "\"");
}

template <class T>
T* Component::GetComponent() const
{
    return m_object->GetComponent<T>();
}

} // namespace EngineHost
